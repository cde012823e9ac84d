"""What the bridge reads and writes through GDB, with the caches that make a view fast."""

import re
import struct

import gdb

from . import registers
from .errors import TargetError  # noqa: F401 (the target's failure, for its callers)

LINE_BYTES = 256

# Expressions whose value is fixed for a loaded program: member addresses from a numeric base
# (the base plus the member's offset), member sizes, addresses of plain symbols and the
# symbol-exists form. Their answers (failures included) are kept until another program loads.
MEMBER_ADDRESS = re.compile(r"^&\(\((?P<type>[A-Za-z_][\w ]*\*)\)(?P<base>0x[0-9a-fA-F]+|\d+)\)->"
                            r"(?P<path>[A-Za-z_][\w.]*)$")
MEMBER_SIZE = re.compile(r"^sizeof\(\(\((?P<type>[A-Za-z_][\w ]*\*)\)(?:0x[0-9a-fA-F]+|\d+)\)->"
                         r"(?P<path>[A-Za-z_][\w.]*)\)$")
FIXED_TEXT = re.compile(r"^(?:&[A-Za-z_]\w*(?:\.[A-Za-z_]\w*)*|sizeof\([^()]*(?:\([^()]*\))?\)"
                        r"|sizeof\(.*\)\*sizeof\(.*\))$")
SYMBOL_EXISTS = re.compile(r"^\$T_sym_exists\((?P<name>[A-Za-z_]\w*)\)$")
IDENTIFIER = re.compile(r"^[A-Za-z_]\w*$")
ARRAY_ELEMENT = re.compile(r"^&(?P<name>[A-Za-z_]\w*)\[(?:0x[0-9a-fA-F]+|\d+)\]$")


def as_number(value):
    """A value where a number is asked. A function, or a code label without debug information
    (GDB's "<text variable, no debug info>"), is its address, as GDB's own
    "(unsigned long) LABEL" gives it; Python's int() refuses both."""
    code = value.type.strip_typedefs().code
    if code == gdb.TYPE_CODE_FLT:
        return int(float(value))
    if code == gdb.TYPE_CODE_FUNC:
        return int(value.cast(gdb.lookup_type("unsigned long")))
    return int(value)


class Stats:
    def __init__(self):
        self.reset()

    def reset(self):
        self.memory_reads = 0      # reads that went to the target
        self.memory_hits = 0       # reads answered from the line cache
        self.evaluations = 0       # expressions GDB evaluated
        self.evaluation_hits = 0   # expressions answered from the program cache


class GdbTarget:
    """The live program and CPU as GDB shows them."""

    def __init__(self):
        self.caching = True
        self.stats = Stats()
        self._lines = {}
        self._program = {}

    # Caches ---------------------------------------------------------------------------------

    def forget_memory(self):
        self._lines.clear()

    def forget_program(self):
        self._lines.clear()
        self._program.clear()

    # Memory ---------------------------------------------------------------------------------

    def is_running(self):
        thread = gdb.selected_thread()
        return thread is not None and thread.is_running()

    def _inferior(self):
        inferior = gdb.selected_inferior()
        if inferior is None or inferior.pid == 0:
            raise TargetError("no program is being debugged")
        return inferior

    def _read_direct(self, address, count):
        self.stats.memory_reads += 1
        try:
            return bytes(self._inferior().read_memory(address, count))
        except (gdb.MemoryError, gdb.error, ValueError, OverflowError) as e:
            raise TargetError("cannot read %d bytes at 0x%x: %s" % (count, address, e))

    def read_memory(self, address, count):
        if count == 0:
            return b""
        if address < 0 or address + count > 1 << 32:
            raise TargetError("address 0x%x is outside the target's address space" % address)
        if not self.caching:
            return self._read_direct(address, count)
        first = address - address % LINE_BYTES
        last = (address + count - 1) - (address + count - 1) % LINE_BYTES
        parts = []
        for base in range(first, last + LINE_BYTES, LINE_BYTES):
            line = self._lines.get(base)
            if line is None:
                try:
                    line = self._read_direct(base, LINE_BYTES)
                except TargetError:
                    # A line that reaches into unreadable memory: read just what was asked.
                    return self._read_direct(address, count)
                self._lines[base] = line
            else:
                self.stats.memory_hits += 1
            parts.append(line)
        data = b"".join(parts)
        start = address - first
        return data[start:start + count]

    def write_memory(self, address, data):
        self.forget_memory()
        try:
            self._inferior().write_memory(address, data)
        except (gdb.MemoryError, gdb.error, ValueError, OverflowError) as e:
            raise TargetError("cannot write %d bytes at 0x%x: %s" % (len(data), address, e))

    # Expressions ----------------------------------------------------------------------------

    def _evaluate(self, text):
        self.stats.evaluations += 1
        try:
            value = gdb.parse_and_eval(text)
            if value.type.strip_typedefs().code == gdb.TYPE_CODE_VOID:
                raise TargetError("%s has no value" % text)
            return as_number(value)
        except gdb.MemoryError as e:
            raise TargetError(str(e))
        except gdb.error as e:
            # A symbol only the linker defines has no type: its value is its address.
            if IDENTIFIER.match(text) and "unknown type" in str(e):
                return self._evaluate("&" + text)
            raise TargetError(str(e))
        except (ValueError, OverflowError, TypeError) as e:
            raise TargetError("%s: %s" % (text, e))

    def _cached(self, key, compute):
        if not self.caching:
            return compute()
        if key in self._program:
            self.stats.evaluation_hits += 1
            found = self._program[key]
        else:
            try:
                found = (True, compute())
            except TargetError as e:
                found = (False, str(e))
            self._program[key] = found
        if not found[0]:
            raise TargetError(found[1])
        return found[1]

    def symbol_exists(self, name):
        def look():
            try:
                self._evaluate("&" + name)
                return 1
            except TargetError:
                return 0
        return self._cached(("exists", name), look)

    def evaluate(self, text):
        """The integer value of a C expression over the program, or TargetError."""
        text = text.strip()
        exists = SYMBOL_EXISTS.match(text)
        if exists:
            return self.symbol_exists(exists.group("name"))
        member = MEMBER_ADDRESS.match(text)
        if member:
            kind, path = member.group("type"), member.group("path")
            offset = self._cached(("offset", kind, path),
                                  lambda: self._evaluate("&((%s)0)->%s" % (kind, path)))
            return (int(member.group("base"), 0) + offset) & 0xFFFFFFFF
        size = MEMBER_SIZE.match(text)
        if size:
            return self._cached(("size", size.group("type"), size.group("path")),
                                lambda: self._evaluate(text))
        element = ARRAY_ELEMENT.match(text)
        if FIXED_TEXT.match(text) or (element and self._is_array(element.group("name"))):
            return self._cached(("text", text), lambda: self._evaluate(text))
        return self._evaluate(text)

    def _is_array(self, name):
        def look():
            try:
                kind = gdb.parse_and_eval(name).type.strip_typedefs()
            except gdb.error as e:
                raise TargetError(str(e))
            return kind.code == gdb.TYPE_CODE_ARRAY
        try:
            return self._cached(("is array", name), look)
        except TargetError:
            return False

    def print_address(self, text):
        """The expression's value as GDB's /a format prints it: 0x413 <fn+2>."""
        try:
            as_int = as_number(gdb.parse_and_eval(text)) & 0xFFFFFFFF
            return gdb.Value(as_int).cast(self.uint32()).format_string(format="a")
        except (gdb.error, gdb.MemoryError, ValueError, OverflowError, TypeError) as e:
            raise TargetError(str(e))

    def uint32(self):
        return gdb.lookup_type("unsigned int")

    # Registers of the CPU (the newest frame, whatever frame the user selected) ------------

    def read_register(self, number):
        if number not in registers.BY_NUMBER:
            raise TargetError("register %d is not a register of this CPU" % number)
        name = registers.BY_NUMBER[number][1]
        try:
            value = gdb.newest_frame().read_register(name)
            if registers.is_float(number):
                return int(value.format_string(format="x"), 16) & 0xFFFFFFFF
            if value.type.strip_typedefs().code == gdb.TYPE_CODE_VOID:
                raise TargetError("GDB cannot read %s from this target" % name)
            return int(value) & 0xFFFFFFFF
        except (gdb.error, ValueError, RuntimeError) as e:
            raise TargetError("GDB cannot read %s: %s" % (name, e))

    def write_register(self, number, value):
        if number not in registers.BY_NUMBER:
            raise TargetError("register %d is not a register of this CPU" % number)
        name = registers.BY_NUMBER[number][1]
        value &= 0xFFFFFFFF
        if registers.is_float(number):
            number_text = repr(struct.unpack("<f", struct.pack("<I", value))[0])
            if number_text in ("nan", "inf", "-inf"):
                raise TargetError("GDB cannot write the bit pattern 0x%08x to %s" % (value, name))
            text = "(float) %s" % number_text
        else:
            text = "0x%x" % value
        frame = gdb.selected_frame()
        newest = gdb.newest_frame()
        try:
            newest.select()
            gdb.execute("set var $%s = %s" % (name, text), to_string=True)
        except gdb.error as e:
            raise TargetError("GDB cannot write %s: %s" % (name, e))
        finally:
            try:
                if frame.is_valid():
                    frame.select()
            except gdb.error:
                pass

    # Symbols and types ----------------------------------------------------------------------

    def frame_name(self, outer):
        try:
            frame = gdb.newest_frame()
            if outer:
                frame = frame.older()
            if frame is None:
                raise TargetError("there is no frame further out")
            name = frame.name()
            if name is None:
                raise TargetError("the frame has no procedure name")
            return name
        except gdb.error as e:
            raise TargetError(str(e))

    def symbol_address(self, name):
        """(address, storage class) of a symbol: 1 static data, 2 function, 3 label."""
        if not IDENTIFIER.match(name):
            raise TargetError("%r is not a symbol name" % name)
        symbol = gdb.lookup_global_symbol(name) or gdb.lookup_static_symbol(name)
        address = self.evaluate("&" + name)
        if symbol is not None and symbol.is_function:
            return address, 2
        if symbol is not None and symbol.is_variable:
            return address, 1
        return address, 3

    def symbol_at(self, address, want_function):
        code = address & ~1
        try:
            block = gdb.block_for_pc(code)
        except (gdb.error, RuntimeError):
            block = None
        if block is not None and block.function is not None:
            return block.function.name
        if want_function:
            raise TargetError("no function at 0x%x" % address)
        printed = self.print_address(str(address))
        found = re.search(r"<([^>+]+)(\+\d+)?>", printed)
        if not found:
            raise TargetError("no symbol at 0x%x" % address)
        offset = int(found.group(2)[1:]) if found.group(2) else 0
        return found.group(1) + ("+0x%x" % offset if offset else "")

    def lookup_type(self, name):
        for spelled in (name, "struct " + name, "union " + name, "enum " + name):
            try:
                return gdb.lookup_type(spelled)
            except gdb.error:
                continue
        raise TargetError("No type named %s." % name)

    def field(self, struct_name, path):
        """(byte offset, byte width, bit offset, bit width) of a dotted member path."""
        def compute():
            kind = self.lookup_type(struct_name)
            bits = 0
            field = None
            for part in path.split("."):
                kind = kind.strip_typedefs()
                if kind.code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
                    raise TargetError("%s is not a structure" % part)
                field = next((f for f in kind.fields() if f.name == part), None)
                if field is None:
                    raise TargetError("There is no member named %s." % part)
                bits += field.bitpos
                kind = field.type
            if field.bitsize:
                width = field.type.strip_typedefs().sizeof
                unit = bits - bits % (8 * width)
                return unit // 8, width, bits - unit, field.bitsize
            return bits // 8, kind.sizeof, -1, -1
        return self._cached(("field", struct_name, path), compute)

    def type_size(self, name):
        return self._cached(("type size", name), lambda: self.lookup_type(name).sizeof)

    def enum_value(self, enum_name, member):
        kind = self.lookup_type(enum_name).strip_typedefs()
        if kind.code != gdb.TYPE_CODE_ENUM:
            raise TargetError("%s is not an enumeration" % enum_name)
        for f in kind.fields():
            if f.name == member:
                return f.enumval
        raise TargetError("%s has no member %s" % (enum_name, member))

    def macro(self, name):
        if not IDENTIFIER.match(name):
            raise TargetError("%r is not a macro name" % name)
        try:
            text = gdb.execute("macro expand " + name, to_string=True)
        except gdb.error as e:
            raise TargetError(str(e))
        expansion = text.split("expands to:", 1)[-1].strip()
        if expansion == name:
            raise TargetError("macro %s is not defined here" % name)
        return expansion

    def program(self):
        """The loaded program's file name, or None."""
        return gdb.current_progspace().filename

    def has_symbols(self):
        """Whether the program has debug information where the CPU stopped."""
        try:
            return gdb.block_for_pc(int(gdb.newest_frame().pc())) is not None
        except (gdb.error, RuntimeError):
            return False

    def host_version(self):
        """GDB's version as three numbers."""
        parts = [int(p) for p in gdb.VERSION.split(" ")[0].split(".")[:3] if p.isdigit()]
        return (parts + [0, 0, 0])[:3]

    def is_big_endian(self):
        try:
            return "big endian" in gdb.execute("show endian", to_string=True)
        except gdb.error:
            return False
