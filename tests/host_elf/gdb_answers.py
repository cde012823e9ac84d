"""GDB's answers to the questions a host is asked about a program, as the GDB bridge takes them
from GDB: run as `gdb-multiarch -batch -nx -ex 'file ELF' -x gdb_answers.py` with the question
file in $RIMU_QUESTIONS (one "kind<TAB>argument[<TAB>argument]" a line) and the answers written
to $RIMU_ANSWERS, one line each: "ok<TAB>value" or "error"."""

import os
import re

import gdb

IDENTIFIER = re.compile(r"^[A-Za-z_]\w*$")
SYMBOL_EXISTS = re.compile(r"^\$T_sym_exists\((?P<name>[A-Za-z_]\w*)\)$")


def as_number(value):
    """A function, or a code label without debug information, is its address as GDB's own
    "(unsigned long) LABEL" gives it."""
    code = value.type.strip_typedefs().code
    if code == gdb.TYPE_CODE_FLT:
        return int(float(value))
    if code == gdb.TYPE_CODE_FUNC:
        return int(value.cast(gdb.lookup_type("unsigned long")))
    return int(value)


def evaluate(text):
    exists = SYMBOL_EXISTS.match(text)
    if exists:
        try:
            evaluate("&" + exists.group("name"))
            return 1
        except gdb.error:
            return 0
    try:
        value = gdb.parse_and_eval(text)
        if value.type.strip_typedefs().code == gdb.TYPE_CODE_VOID:
            raise gdb.error("no value")
        return as_number(value)
    except gdb.error as e:
        # A symbol only the linker defines has no type: its value is its address.
        if IDENTIFIER.match(text) and "unknown type" in str(e):
            return evaluate("&" + text)
        raise


def print_address(text):
    value = as_number(gdb.parse_and_eval(text)) & 0xFFFFFFFF
    return gdb.Value(value).cast(gdb.lookup_type("unsigned int")).format_string(format="a")


def lookup_type(name):
    for spelled in (name, "struct " + name, "union " + name, "enum " + name):
        try:
            return gdb.lookup_type(spelled)
        except gdb.error:
            continue
    raise gdb.error("No type named %s." % name)


def field(struct_name, path):
    kind = lookup_type(struct_name)
    bits = 0
    found = None
    for part in path.split("."):
        kind = kind.strip_typedefs()
        if kind.code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            raise gdb.error("not a structure")
        found = next((f for f in kind.fields() if f.name == part), None)
        if found is None:
            raise gdb.error("no member")
        bits += found.bitpos
        kind = found.type
    if found.bitsize:
        width = found.type.strip_typedefs().sizeof
        unit = bits - bits % (8 * width)
        return "%d,%d,%d,%d" % (unit // 8, width, bits - unit, found.bitsize)
    return "%d,%d,-1,-1" % (bits // 8, kind.sizeof)


def enum_value(name, member):
    kind = lookup_type(name).strip_typedefs()
    for f in kind.fields():
        if kind.code == gdb.TYPE_CODE_ENUM and f.name == member:
            return f.enumval
    raise gdb.error("no enumerator")


def macro(name):
    text = gdb.execute("macro expand " + name, to_string=True)
    expansion = text.split("expands to:", 1)[-1].strip()
    if expansion == name:
        raise gdb.error("not defined")
    return expansion


def symbol_at(address, want_function):
    try:
        block = gdb.block_for_pc(address & ~1)
    except (gdb.error, RuntimeError):
        block = None
    if block is not None and block.function is not None:
        return block.function.name
    if want_function:
        raise gdb.error("no function")
    found = re.search(r"<([^>+]+)(\+\d+)?>", print_address(str(address)))
    if not found:
        raise gdb.error("no symbol")
    offset = int(found.group(2)[1:]) if found.group(2) else 0
    return found.group(1) + ("+0x%x" % offset if offset else "")


def symbol_lookup(name):
    symbol = gdb.lookup_global_symbol(name) or gdb.lookup_static_symbol(name)
    address = evaluate("&" + name)
    storage = 3
    if symbol is not None and symbol.is_function:
        storage = 2
    elif symbol is not None and symbol.is_variable:
        storage = 1
    return "%d,%d" % (address, storage)


KINDS = {
    "expr": lambda a: evaluate(a[0]),
    "printa": lambda a: print_address(a[0]),
    "field": lambda a: field(a[0], a[1]),
    "size": lambda a: lookup_type(a[0]).sizeof,
    "enum": lambda a: enum_value(a[0], a[1]),
    "macro": lambda a: macro(a[0]),
    "fromaddr": lambda a: symbol_at(int(a[0], 0), a[1] == "1"),
    "lookup": lambda a: symbol_lookup(a[0]),
}

# Macros are seen from a scope, as on a target stopped in the program.
for scope in ("main", "_start"):
    try:
        gdb.execute("list " + scope, to_string=True)
        break
    except gdb.error:
        continue
with open(os.environ["RIMU_QUESTIONS"]) as questions, \
        open(os.environ["RIMU_ANSWERS"], "w") as answers:
    for line in questions:
        parts = line.rstrip("\n").split("\t")
        try:
            answers.write("ok\t%s\n" % KINDS[parts[0]](parts[1:]))
        except (gdb.error, gdb.MemoryError, ValueError, OverflowError, TypeError, RuntimeError):
            answers.write("error\n")
gdb.execute("quit 0")
