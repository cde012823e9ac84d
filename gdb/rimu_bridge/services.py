"""GDB's answers to the plugin's OSA_Service_* requests: one handler per host method."""

import os
import re
import traceback

from . import registers
from .errors import TargetError

OK, FAILED = 0, 1

# The host's target status codes and storage classes.
TARGET_HALTED, TARGET_RUNNING = 0, 1
FUNCTION_SYMBOL_TYPE = 6

# The largest memory access the bridge serves in one request.
MAX_MEMORY_BYTES = 1 << 20

# The procedure names of the newest frame and of the one frame out.
FRAME_COMMANDS = {
    'E; tprintf("%s", $_PROCEDURE);': False,
    'E 1; tprintf("%s", $_PROCEDURE);': True,
}
NUMBER_QUERY = re.compile(r'^\s*tprintf\("%d",\s*(?P<name>\$?\w+)\)\s*;?\s*$')
ADDRESS_PRINT = re.compile(r"`print /a (?P<expression>[^`]*)`")


class Refused(Exception):
    """A request the bridge answers with a failure status (never a traceback)."""


class ServiceFault(Exception):
    """A fault of the bridge's own code while it answered: the plugin gets a JSON-RPC error
    (internal error), never a status that would read as missing memory."""


def _integer(params, name, required=True, default=0):
    value = params.get(name, default)
    if isinstance(value, bool) or not isinstance(value, int):
        if required:
            raise Refused('missing integer member "%s"' % name)
        return default
    return value


def _text(params, name):
    value = params.get(name)
    if not isinstance(value, str):
        raise Refused('missing text member "%s"' % name)
    return value


class ServiceHost:
    """Answers every host service from GDB; the session gives it the host's own facts."""

    def __init__(self, target, facts, console):
        self.target = target
        self.facts = facts          # host numbers the version queries answer
        self.console = console      # shows the plugin's messages to the user
        self.messages = []          # (message type, text) shown, for status and tests
        self.held = None            # messages kept back from the console while a list
        self.refusals = 0           # requests answered with a failure status
        self.last_refusal = None    # "OSA_Service_MemoryRead: cannot read 4 bytes at ..."
        self.internal_errors = []   # "OSA_Service_X: TypeError: ...", faults of the bridge
        self.config_dirs = [os.path.dirname(os.path.dirname(os.path.abspath(__file__)))]
        self.handlers = {
            "OSA_Service_RegisterRead": self.register_read,
            "OSA_Service_RegisterWrite": self.register_write,
            "OSA_Service_ThreadRegisterRead": self.register_read,
            "OSA_Service_ThreadRegisterWrite": self.register_write,
            "OSA_Service_MemoryRead": self.memory_read,
            "OSA_Service_MemoryWrite": self.memory_write,
            "OSA_Service_MemoryPreFetch": self.memory_prefetch,
            "OSA_Service_ExpressionEval": self.expression_eval,
            "OSA_Service_StringEval": self.string_eval,
            "OSA_Service_CommandExec": self.command_exec,
            "OSA_Service_SymbolLookup": self.symbol_lookup,
            "OSA_Service_SymbolFromAddress": self.symbol_from_address,
            "OSA_Service_StructFieldSearch": self.struct_field_search,
            "OSA_Service_MacroGet": self.macro_get,
            "OSA_Service_EnumValueGet": self.enum_value_get,
            "OSA_Service_StructSizeGet": self.struct_size_get,
            "OSA_Service_MessageDisplay": self.message_display,
            "OSA_Service_YesNoChoose": self.yes_no_choose,
            "OSA_Service_ConfigFileSearch": self.config_file_search,
            "OSA_Service_TargetStatus": self.target_status,
            "OSA_Service_CpuModeGet": self.cpu_mode_get,
        }

    def answer(self, method, params):
        """The result object for one request, or None for a method the host does not know."""
        handler = self.handlers.get(method)
        if handler is None:
            return None
        result = {}
        try:
            if not isinstance(params, dict):
                raise Refused("the parameters are not an object")
            handler(params, result)
            result["return"] = OK
        except (Refused, TargetError) as e:
            self.refusals += 1
            self.last_refusal = "%s: %s" % (method, e)
            result = {"return": FAILED}
        except Exception as e:  # the bridge's own fault: told apart from a refusal
            where = traceback.extract_tb(e.__traceback__)[-1]
            text = "%s: %s: %s (%s line %d)" % (method, type(e).__name__, e,
                                                os.path.basename(where.filename), where.lineno)
            self.internal_errors.append(text)
            raise ServiceFault(text)
        return result

    def show(self, text):
        """A text for the user: on the console, or kept while messages are held."""
        if self.held is not None:
            self.held.append(text)
        else:
            self.console(text)

    # Registers ------------------------------------------------------------------------------

    def register_read(self, params, result):
        result["value"] = self.target.read_register(_integer(params, "register"))

    def register_write(self, params, result):
        self.target.write_register(_integer(params, "register"), _integer(params, "value"))

    # Memory ---------------------------------------------------------------------------------

    def _range(self, params):
        address, count = _integer(params, "address"), _integer(params, "count")
        if count < 0 or count > MAX_MEMORY_BYTES:
            raise Refused("count %d is out of range" % count)
        return address & 0xFFFFFFFF, count

    def memory_read(self, params, result):
        address, count = self._range(params)
        result["value"] = self.target.read_memory(address, count).hex()

    def memory_write(self, params, result):
        address, count = self._range(params)
        try:
            data = bytes.fromhex(_text(params, "value"))
        except ValueError:
            raise Refused("value is not hex digits")
        if len(data) != count:
            raise Refused("value holds %d bytes, not %d" % (len(data), count))
        if count:
            self.target.write_memory(address, data)

    def memory_prefetch(self, params, result):
        # Advice: with caching on, the lines are read now so the reads after it are hits.
        address = _integer(params, "address") & 0xFFFFFFFF
        count = _integer(params, "count") * max(_integer(params, "size", False, 1), 1)
        if self.target.caching and 0 < count <= MAX_MEMORY_BYTES:
            try:
                self.target.read_memory(address, count)
            except TargetError:
                pass

    # Expressions and commands ---------------------------------------------------------------

    def expression_eval(self, params, result):
        value = self.target.evaluate(_text(params, "expression"))
        # Texts for the text and floating-point value types, integers for the rest.
        if _integer(params, "valueType", False) in (0, 8, 9):
            result["output"] = str(value)
        else:
            result["output"] = value

    def string_eval(self, params, result):
        text = _text(params, "input")
        result["value"] = ADDRESS_PRINT.sub(
            lambda m: self.target.print_address(m.group("expression")), text)

    def command_exec(self, params, result):
        command = _text(params, "command").strip()
        if command in FRAME_COMMANDS:
            output = self.target.frame_name(FRAME_COMMANDS[command])
        else:
            query = NUMBER_QUERY.match(command)
            if not query or query.group("name") not in self.facts:
                # Only the forms the kernel module sends: the plugin never runs GDB commands.
                raise Refused("unsupported host command")
            output = str(self.facts[query.group("name")])
        if _integer(params, "outputMask", False, 1) & 1:
            result["output"] = output
        else:
            self.show(output)
            result["output"] = ""

    # Symbols and types ----------------------------------------------------------------------

    def symbol_lookup(self, params, result):
        address, storage = self.target.symbol_address(_text(params, "name"))
        result["address"] = address
        result["storageClass"] = storage

    def symbol_from_address(self, params, result):
        want_function = _integer(params, "symbolType", False) == FUNCTION_SYMBOL_TYPE
        result["name"] = self.target.symbol_at(_integer(params, "address") & 0xFFFFFFFF,
                                               want_function)

    def struct_field_search(self, params, result):
        offset, width, bit_offset, bit_width = self.target.field(
            _text(params, "structName"), _text(params, "fieldName"))
        result["byteOffset"] = offset
        result["byteWidth"] = width
        result["bitOffset"] = bit_offset
        result["bitWidth"] = bit_width

    def macro_get(self, params, result):
        result["value"] = self.target.macro(_text(params, "macroName"))

    def enum_value_get(self, params, result):
        result["value"] = self.target.enum_value(_text(params, "enumName"),
                                                 _text(params, "enumMemberName"))

    def struct_size_get(self, params, result):
        result["value"] = self.target.type_size(_text(params, "name"))

    # Interaction and status -----------------------------------------------------------------

    def message_display(self, params, result):
        kind, text = _integer(params, "messageType", False), _text(params, "message")
        self.messages.append((kind, text))
        self.show(text)

    def yes_no_choose(self, params, result):
        # GDB's Python has no query: the plugin's own default is the answer, shown with it.
        choice = _integer(params, "default", False)
        text = _text(params, "message")
        self.messages.append((-1, text))
        self.show("%s [answered %s]\n" % (text.rstrip("\n"), "yes" if choice else "no"))
        result["choice"] = choice

    def config_file_search(self, params, result):
        name = _text(params, "fileName")
        # Plain relative names only, so the plugin cannot probe any file of the host.
        parts = name.split("/")
        found = ""
        if name and not name.startswith("/") and ".." not in parts:
            dirs = self.config_dirs[:1] if _integer(params, "onlySearchDistDir", False) else \
                self.config_dirs
            for folder in dirs:
                candidate = os.path.join(folder, name)
                if os.path.exists(candidate):
                    found = candidate
                    break
        result["filePath"] = found
        if not found:
            raise Refused("no such file")

    def target_status(self, params, result):
        result["status"] = TARGET_RUNNING if self.target.is_running() else TARGET_HALTED

    def cpu_mode_get(self, params, result):
        if _integer(params, "coreId") != 1:
            raise Refused("the target has one core")
        # Handler mode is privileged; thread mode is unprivileged when CONTROL.nPRIV is set.
        if self.target.read_register(registers.BY_NAME["xpsr"]) & 0x1FF:
            result["inUserMode"] = 0
        else:
            result["inUserMode"] = self.target.read_register(registers.BY_NAME["control"]) & 1
