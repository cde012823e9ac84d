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


class ChildPlugin:
    """The plugin as its own process: a crash of it cannot take GDB down."""

    mode = "child"

    def __init__(self, path, timeout):
        self.timeout = timeout
        self.path = path
        self._stderr = tempfile.TemporaryFile()
        try:
            self._process = subprocess.Popen([path], stdin=subprocess.PIPE,
                                             stdout=subprocess.PIPE, stderr=self._stderr,
                                             bufsize=0, start_new_session=True)
        except OSError as e:
            raise PluginFault("cannot start the plugin %s: %s" % (path, e))
        self.pid = self._process.pid
        self._buffer = ""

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
        while True:
            found = split_object(self._buffer)
            if found:
                text, message, self._buffer = found
                return text, message
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                self.close()
                raise PluginFault("the plugin did not answer within %g s and was ended"
                                  % self.timeout)
            ready, _, _ = select.select([self._process.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._process.stdout.fileno(), 65536)
            if not chunk:
                raise PluginFault("the plugin ended%s" % self._ended())
            self._buffer += chunk.decode("utf-8", "replace")
            if len(self._buffer) > 1 << 22:
                raise PluginFault("the plugin wrote 4 MiB without ending a message")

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
        return how + ((": " + err.splitlines()[-1]) if err else "")

    def exit_code(self, wait=2.0):
        try:
            return self._process.wait(timeout=wait)
        except subprocess.TimeoutExpired:
            return None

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


HOST_CALL = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_char_p)


class InProcessPlugin:
    """The plugin's library loaded into GDB: no pipes, no process switch, no protection.

    The library keeps process-wide state (its request counter, its contexts) and starts only
    once per load, so every session loads a private copy: each starts fresh, as a new child
    process would."""

    mode = "in-process"

    def __init__(self, path, answer_service):
        self.path = path
        self.pid = os.getpid()
        self.timeout = None
        self._answer_service = answer_service  # request text -> answer text
        self._folder = tempfile.mkdtemp(prefix="rimu_osa-")
        copy = os.path.join(self._folder, os.path.basename(path))
        try:
            shutil.copyfile(path, copy)
            self._library = ctypes.CDLL(copy)
        except OSError as e:
            shutil.rmtree(self._folder, ignore_errors=True)
            raise PluginFault("cannot load the plugin library %s: %s" % (path, e))
        self._library.OSA_Client_CmdParser.restype = ctypes.c_char_p
        self._library.OSA_Client_CmdParser.argtypes = [ctypes.c_char_p]
        self._library.OSA_Client_CmdInit.restype = None
        self._library.OSA_Client_CmdInit.argtypes = [ctypes.c_int, ctypes.c_void_p, HOST_CALL]
        self._callback = HOST_CALL(self._host_call)
        self._answer = None  # the last answer stays alive until the next one, as promised
        self._library.OSA_Client_CmdInit(0, None, self._callback)
        self.fault = None

    def _host_call(self, request):
        try:
            answer = self._answer_service(request.decode("utf-8", "replace"))
        except Exception as e:  # a fault here must become an absent answer, not a crash
            self.fault = "the bridge failed to answer: %s" % e
            return None
        self._answer = ctypes.create_string_buffer(answer.encode())
        return ctypes.addressof(self._answer)

    def call(self, text):
        response = self._library.OSA_Client_CmdParser(text.encode())
        if response is None:
            raise PluginFault("the plugin gave no response")
        return response.decode("utf-8", "replace")

    def exit_code(self, wait=0):
        return 0

    def close(self):
        # The loaded copy cannot be unloaded safely while its code may hold callbacks;
        # its file is removed (the mapping stays valid).
        shutil.rmtree(self._folder, ignore_errors=True)
