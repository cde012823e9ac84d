"""The two ways to host the plugin: a child process over pipes, or its library in GDB's process."""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

# Strings (with their escapes) and braces: enough to find where one JSON object ends. A string
# still open at the end of the buffer takes the rest, so that braces inside it do not count.
_TOKENS = re.compile(r'"(?:[^"\\]|\\.)*"?|[{}]', re.S)
_DECODER = json.JSONDecoder()


class PluginFault(Exception):
    """The plugin crashed, hung or answered garbage; the session with it is over."""


def split_object(buffer):
    """(object text, parsed object or None, rest) when the buffer starts with one whole JSON
    object, else None. The parsed object is None for a balanced text that is no JSON."""
    start = len(buffer) - len(buffer.lstrip(" \t\n"))
    if start == len(buffer):
        return None
    if buffer[start] != "{":
        raise PluginFault("the plugin wrote something that is not a JSON object: %r"
                          % buffer[start:start + 80])
    # The plugin writes each message whole: usually the buffer is exactly one object.
    try:
        message, end = _DECODER.raw_decode(buffer, start)
        return buffer[start:end], message, buffer[end:]
    except ValueError:
        pass
    depth = 0
    for token in _TOKENS.finditer(buffer, start):
        text = token.group()
        if text == "{":
            depth += 1
        elif text == "}":
            depth -= 1
            if depth == 0:
                end = token.end()
                return buffer[start:end], None, buffer[end:]
    return None


# ELF header fields: the file type (3: a shared object), the program-header table, and the
# segment type that names a program's loader.
_ELF_TYPE_SHARED, _PT_INTERP = 3, 3


def is_shared_library(path):
    """True for a 64-bit little-endian ELF shared object without a program loader: a library,
    not a program (programs built as position-independent executables name their loader)."""
    try:
        with open(path, "rb") as f:
            header = f.read(64)
            if len(header) < 64 or header[:4] != b"\x7fELF" or header[4] != 2 or header[5] != 1:
                return False
            if int.from_bytes(header[16:18], "little") != _ELF_TYPE_SHARED:
                return False
            table = int.from_bytes(header[32:40], "little")
            size = int.from_bytes(header[54:56], "little")
            count = int.from_bytes(header[56:58], "little")
            for i in range(count):
                f.seek(table + i * size)
                if int.from_bytes(f.read(4), "little") == _PT_INTERP:
                    return False
            return True
    except OSError:
        return False


def check_plugin_file(path):
    """Why the file cannot be the plugin's executable (one line), or None."""
    if not os.path.exists(path):
        return "there is no plugin %s" % path
    if not os.path.isfile(path):
        return "the plugin %s is not a file" % path
    if path.endswith(".so") or is_shared_library(path):
        return ("the plugin %s is a shared library: set rimu plugin to the plugin's executable "
                "(rimu_osa), or load the library with set rimu hosting in-process" % path)
    if not os.access(path, os.X_OK):
        return "the plugin %s is not executable" % path
    return None


class ChildPlugin:
    """The plugin as its own process: a crash of it cannot take GDB down."""

    # Nothing to add to an empty event log: what the child wrote on its standard error says why.
    empty_log_note = ""

    def __init__(self, path, timeout, answer_service):
        self.timeout = timeout
        self.deadline = None        # an end for all waits (the goodbye of a closing session)
        self.path = path
        self._answer_service = answer_service  # (request text, parsed) -> answer text
        problem = check_plugin_file(path)
        if problem:
            raise PluginFault(problem)
        self._stderr = tempfile.TemporaryFile()
        try:
            self._process = subprocess.Popen([path], stdin=subprocess.PIPE,
                                             stdout=subprocess.PIPE, stderr=self._stderr,
                                             bufsize=0, start_new_session=True)
        except OSError as e:
            self._stderr.close()
            raise PluginFault("cannot start the plugin %s: %s" % (path, e.strerror or e))
        self.pid = self._process.pid
        self._buffer = ""
        self._errors_read = 0
        self._heard = False         # whether the process has written anything yet

    def dropped_text(self):
        return "the plugin (process %d) was ended" % self.pid

    def call(self, text):
        """(response text, parsed response or None) of one request; the plugin's own requests
        that come first are answered on the way."""
        self.send(text)
        while True:
            response, message = self.receive()
            method = message.get("method") if isinstance(message, dict) else None
            if method is None:
                return response, message
            if isinstance(method, str) and method.startswith("OSA_Client_"):
                raise PluginFault("%s is no rimu plugin: it sent GDB's own request %s back"
                                  % (self.path, method))
            self.send(self._answer_service(response, message))

    def send(self, text):
        data = text.encode()
        try:
            while data:
                written = os.write(self._process.stdin.fileno(), data)
                data = data[written:]
        except OSError as e:
            raise PluginFault("cannot write to the plugin: %s%s" % (e, self._ended()))

    def receive(self):
        """(text, parsed object or None) of the plugin's next message."""
        deadline = None if self.timeout is None else time.monotonic() + self.timeout
        if self.deadline is not None:
            deadline = self.deadline if deadline is None else min(deadline, self.deadline)
        while True:
            found = split_object(self._buffer)
            if found:
                text, message, self._buffer = found
                return text, message
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                written = self._buffer.strip()
                errors = self.error_output()
                self.kill()
                raise PluginFault("the plugin %s did not answer within %g s and was ended%s"
                                  % (self.path, self.timeout or GOODBYE_FALLBACK,
                                     "; it wrote %r, no whole message" % written[:80]
                                     if written else
                                     "; on its error stream: %s" % errors.splitlines()[-1]
                                     if errors else ""))
            ready, _, _ = select.select([self._process.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._process.stdout.fileno(), 65536)
            if not chunk:
                raise PluginFault("the plugin ended%s" % self._ended())
            self._heard = True
            self._buffer += chunk.decode("utf-8", "replace")
            if len(self._buffer) > 1 << 22:
                raise PluginFault("the plugin wrote 4 MiB without ending a message")

    def with_errors(self, run):
        return run()

    def error_output(self):
        """What the plugin wrote on its error stream since the last call."""
        try:
            self._stderr.seek(self._errors_read)
            data = self._stderr.read()
        except (OSError, ValueError):
            return ""
        self._errors_read += len(data)
        return data.decode("utf-8", "replace").strip()

    def _ended(self):
        # Its output has ended: the process is on its way out, a loaded machine may be slow.
        try:
            code = self._process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            return ""
        how = (" with exit code %d" % code) if code >= 0 else \
            (" by signal %s" % signal.Signals(-code).name)
        self._stderr.seek(0)
        err = self._stderr.read().decode("utf-8", "replace").strip()
        if err:
            how += ": " + err.splitlines()[-1]
        elif code < 0 and not self._heard:
            how += " before it answered anything (is %s the plugin's executable, rimu_osa?)" \
                % self.path
        return how

    def exit_code(self, wait=2.0):
        try:
            return self._process.wait(timeout=wait)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        """Ends the child at once (only this process, by its own id)."""
        if self._process.poll() is None:
            try:
                os.kill(self._process.pid, signal.SIGKILL)
            except OSError:
                pass
            self._process.wait()
        self.close()

    def close(self):
        """Ends the child (only this process, by its own id) and forgets it."""
        if self._process.poll() is None:
            try:
                self._process.stdin.close()
            except OSError:
                pass
            try:
                self._process.wait(timeout=0.5)
            except subprocess.TimeoutExpired:
                os.kill(self._process.pid, signal.SIGKILL)
                self._process.wait()
        for stream in (self._process.stdin, self._process.stdout):
            try:
                stream.close()
            except OSError:
                pass
        self._stderr.close()


# The time-out a wait without one gets while a session says goodbye.
GOODBYE_FALLBACK = 2.0

HOST_CALL = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_char_p)


class InProcessPlugin:
    """The plugin's library loaded into GDB: no pipes, no process switch, no protection.

    The library keeps process-wide state (its request counter, its contexts) and starts only
    once per load, so every session loads a private copy: each starts fresh, as a new child
    process would."""

    # The library writes its event log only once it has logged something.
    empty_log_note = " (it has logged nothing yet)"

    def __init__(self, path, answer_service):
        self.path = path
        self.pid = os.getpid()
        self.timeout = None
        self.deadline = None
        self._answer_service = answer_service  # request text -> answer text
        self._answer = None  # the last answer stays alive until the next one, as promised
        self.fault = None
        self._interrupted = False
        self._folder = tempfile.mkdtemp(prefix="rimu_osa-")
        try:
            if not os.path.isfile(path):
                raise PluginFault("there is no plugin library %s" % path)
            copy = os.path.join(self._folder, os.path.basename(path))
            try:
                shutil.copyfile(path, copy)
                self._library = ctypes.CDLL(copy)
            except OSError as e:
                raise PluginFault("cannot load the plugin library %s: %s"
                                  % (path, str(e).replace(copy, path)))
            try:
                parser, init = self._library.OSA_Client_CmdParser, self._library.OSA_Client_CmdInit
            except AttributeError as e:
                raise PluginFault("%s is no rimu plugin library: it has no %s" % (
                    path, "OSA_Client_CmdParser" if "CmdParser" in str(e) else
                    "OSA_Client_CmdInit"))
            parser.restype = ctypes.c_char_p
            parser.argtypes = [ctypes.c_char_p]
            init.restype = None
            init.argtypes = [ctypes.c_int, ctypes.c_void_p, HOST_CALL]
            self._callback = HOST_CALL(self._host_call)
            init(0, None, self._callback)
        except BaseException:
            shutil.rmtree(self._folder, ignore_errors=True)
            raise

    def _host_call(self, request):
        try:
            answer = self._answer_service(request.decode("utf-8", "replace"))
        except KeyboardInterrupt:
            # Ctrl-C inside a host service: no answer, and the session ends after the call.
            self._interrupted = True
            return None
        except Exception as e:  # a fault here must become an absent answer, not a crash
            self.fault = "the bridge failed to answer: %s" % e
            return None
        self._answer = ctypes.create_string_buffer(answer.encode())
        return ctypes.addressof(self._answer)

    def call(self, text):
        response = self._library.OSA_Client_CmdParser(text.encode())
        if self._interrupted:
            raise KeyboardInterrupt()
        if self.fault:
            raise PluginFault(self.fault)
        if response is None:
            raise PluginFault("the plugin gave no response")
        return response.decode("utf-8", "replace"), None

    def with_errors(self, run):
        """run() with the process's error stream caught, for error_output: the library writes
        its own failure lines there."""
        libc = ctypes.CDLL(None)
        libc.fflush(None)
        saved = os.dup(2)
        caught = tempfile.TemporaryFile()
        os.dup2(caught.fileno(), 2)
        try:
            return run()
        finally:
            libc.fflush(None)
            os.dup2(saved, 2)
            os.close(saved)
            caught.seek(0)
            self._errors = caught.read().decode("utf-8", "replace").strip()
            caught.close()

    def error_output(self):
        errors, self._errors = getattr(self, "_errors", ""), ""
        return errors

    def exit_code(self, wait=0):
        return 0

    def dropped_text(self):
        return "the in-process plugin session was dropped"

    def kill(self):
        self.close()

    def close(self):
        # The loaded copy cannot be unloaded safely while its code may hold callbacks;
        # its file is removed (the mapping stays valid).
        shutil.rmtree(self._folder, ignore_errors=True)


class Hosting:
    """One way of hosting the plugin: the setting naming its file, what is said when that is
    empty, how `show rimu hosting` describes it, and how a plugin is opened so."""

    def __init__(self, file_setting, missing, shown, opener):
        self.file_setting = file_setting
        self.missing = missing
        self.shown = shown
        self._opener = opener

    def open(self, settings, answer_service):
        return self._opener(settings, answer_service)


def _child_timeout(settings):
    return settings.timeout if settings.timeout and settings.timeout > 0 else None


HOSTINGS = {
    "child": Hosting(
        "plugin", "rimu: no plugin executable: set rimu plugin PATH",
        "The plugin runs as a child process (hosting child).",
        lambda s, answer: ChildPlugin(s.plugin, _child_timeout(s), answer)),
    "in-process": Hosting(
        "library", "rimu: no plugin library: set rimu library PATH (it is built with the "
        "plugin: cmake --build build)",
        "The plugin's library runs inside GDB (hosting in-process).",
        lambda s, answer: InProcessPlugin(s.library, answer)),
}


def open_plugin(settings, answer_service):
    """The plugin hosted as settings.hosting says; past this no caller knows which it has."""
    return HOSTINGS[settings.hosting].open(settings, answer_service)
