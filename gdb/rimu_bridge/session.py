"""One conversation with the plugin: GDB's requests, the plugin's service requests, the record."""

import json
import sys
import time

from . import services
from .transport import PluginFault, open_plugin

CONTEXT = 1
_ENCODER = json.JSONEncoder(separators=(",", ":"))
# How long the goodbye of a closing session may take in all, whatever the time-out: a hung
# plugin is ended after it.
GOODBYE_SECONDS = 2.0


# What the bridge tells the plugin about the host and the target at TargetInit: GDB's own
# version as the host version, a Cortex-M4F as the CPU (major type 3 is the host's code for an
# ARM core, the minor type the Cortex-M4's CPUID part number 0xC24), one core, 32-bit
# addresses, debug mode 0 (not a system dump), a live target rather than a simulator.
MAJOR_CPU_TYPE = 3
MINOR_CPU_TYPE = 0xC24


def host_facts(version):
    major, minor, micro = version
    return {"tarnMajor": major, "tarnMinor": minor, "tarnMicro": micro, "debugMode": 0,
            "majorCpuType": MAJOR_CPU_TYPE, "minorCpuType": MINOR_CPU_TYPE,
            "cpuAddressSize": 4, "coreCount": 1, "isSimulator": 0, "logCommunication": 0}


def version_answers(version):
    """What the host's version and debug-mode queries print."""
    major, minor, micro = version
    return {"_TARN_MAJOR_VERSION": major, "_TARN_MINOR_VERSION": minor,
            "_TARN_MICRO_VERSION": micro, "$_BRISK_VER": 0, "$_TARGET_OS": 0,
            "$_IS_SYSTEM_DUMP": 0}


class SessionError(Exception):
    """A request the plugin answered in a way the bridge cannot use (one-line message)."""


class Counts:
    def __init__(self):
        self.requests = 0          # GDB's requests to the plugin
        self.services = 0          # the plugin's requests to GDB
        self.seconds = 0.0


class Session:
    def __init__(self, settings, target, console, plugin=None):
        self.settings = settings
        self.target = target
        self.console = console
        self.host = services.ServiceHost(target, version_answers(target.host_version()), console)
        self.counts = Counts()
        target.stats.reset()       # the cache figures are this session's
        self.record = None
        self.next_id = 0
        self.target_ready = False
        self.target_status = None
        self.views = {}            # object type id -> shown, from the plugin
        self.tasks = None          # [(task id, name)] while the target stays stopped
        self.memory_written = False  # target memory written since the plugin was notified
        self.closed = False
        if plugin is not None:     # a plugin made by the caller: plugin(answer_service)
            self.plugin = plugin(self._answer_text)
        else:
            self.plugin = open_plugin(settings, self._answer_text)

    def forget_stop(self):
        """What holds only while the target stays stopped where it is."""
        self.tasks = None

    # The record (a file the caller opened, or None) ----------------------------------------

    def _log(self, who, text):
        if self.record is not None:
            self.record.write("%s: %s\n" % (who, text))

    # Messages -----------------------------------------------------------------------------

    def _answer_text(self, text, message=None):
        """The answer to one service request of the plugin, as the text sent back."""
        self._log("PLUGIN", text)
        self.counts.services += 1
        if message is None:
            try:
                message = json.loads(text)
            except ValueError:
                message = None
        if not isinstance(message, dict) or not isinstance(message.get("method"), str):
            answer = {"jsonrpc": "2.0", "error": {"code": -32600, "message": "Invalid Request"},
                      "id": None}
        else:
            try:
                result = self.host.answer(message["method"], message.get("params"))
            except services.ServiceFault as e:
                result = {"error": {"code": -32603, "message": "Internal error: %s" % e}}
            if isinstance(result, dict) and "error" in result:
                answer = {"jsonrpc": "2.0", "error": result["error"], "id": message.get("id")}
            elif result is None:
                answer = {"jsonrpc": "2.0",
                          "error": {"code": -32601, "message": "Method not found"},
                          "id": message.get("id")}
            else:
                answer = {"jsonrpc": "2.0", "result": result, "id": message.get("id")}
        reply = _ENCODER.encode(answer)
        self._log("TARN", reply)
        return reply

    def call(self, method, **params):
        """The plugin's result object for one request; PluginFault ends the session."""
        if self.closed:
            raise PluginFault("the plugin session is closed")
        request = {"jsonrpc": "2.0", "method": method,
                   "params": dict({"context": CONTEXT}, **params), "id": self.next_id}
        self.next_id += 1
        text = _ENCODER.encode(request)
        self._log("TARN", text)
        self.counts.requests += 1
        started = time.perf_counter()
        try:
            response, message = self.plugin.call(text)
        finally:
            self.counts.seconds += time.perf_counter() - started
        self._log("PLUGIN", response)
        try:
            if message is None:
                message = json.loads(response)
        except ValueError:
            raise PluginFault("the plugin answered %s with text that is not JSON: %.80s"
                              % (method, response))
        if not isinstance(message, dict):
            raise PluginFault("the plugin answered %s with garbage: %.80s" % (method, response))
        if "error" in message:
            error = message["error"]
            text = error.get("message") if isinstance(error, dict) else error
            if method == "OSA_Client_OsaInit":
                raise PluginFault("%s is no rimu plugin: it refused %s (%s)"
                                  % (self.plugin.path, method, text))
            raise SessionError("the plugin refused %s: %s" % (method, text))
        result = message.get("result")
        if not isinstance(result, dict) or not isinstance(result.get("return"), int):
            raise PluginFault("the plugin answered %s without a result status: %.80s"
                              % (method, response))
        return result

    # The conversation -----------------------------------------------------------------------

    def open(self):
        self.call("OSA_Client_OsaInit", versionRequired=2, sharedLibPath=self.plugin.path,
                  showHiddenTasks=0)

    def attach(self):
        """TargetInit: (True when the plugin found the kernel, the texts it showed meanwhile).
        The texts are held back: shown when the kernel was found, else the caller's to tell."""
        facts = host_facts(self.target.host_version())
        facts["bigEndianTarget"] = 1 if self.target.is_big_endian() else 0
        facts["bigEndianHost"] = 0 if sys.byteorder == "little" else 1
        self.host.held = []
        try:
            result = self.call("OSA_Client_TargetInit", **facts)
        finally:
            held, self.host.held = self.host.held, None
        self.target_status = result["return"]
        self.target_ready = self.target_status == 0
        self.views = {}
        self.forget_stop()
        if self.target_ready:
            for text in held:
                self.console(text)
        return self.target_ready, held

    def notify(self):
        self.forget_stop()
        if self.target_ready:
            self.call("OSA_Client_TargetNotify", notice=0, wholeTargetHalted=1)

    def detach(self):
        if self.target_ready:
            self.target_ready = False
            self.call("OSA_Client_TargetCleanup")

    def close(self):
        """Ends the conversation politely where the plugin still listens, then the plugin."""
        if self.closed:
            return
        try:
            self.plugin.timeout = GOODBYE_SECONDS if self.plugin.timeout is None \
                else min(self.plugin.timeout, GOODBYE_SECONDS)
            self.plugin.deadline = time.monotonic() + GOODBYE_SECONDS
            self.detach()
            self.call("OSA_Client_OsaCleanup")
            self.call("OSA_Client_Exit")
        except (PluginFault, SessionError):
            pass
        finally:
            self.closed = True
            self.plugin.close()
            if self.record is not None:
                self.record.close()
                self.record = None

    def abandon(self):
        """Forgets a plugin that misbehaved or was interrupted, without talking to it again,
        and ends it at once."""
        self.closed = True
        try:
            self.plugin.kill()
        finally:
            if self.record is not None:
                self.record.close()
                self.record = None
