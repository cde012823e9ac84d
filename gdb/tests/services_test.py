"""GDB's answers to every host service, checked on the fixture program stopped in QEMU."""

import os
import sys

import gdb

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from rimu_bridge import commands, services  # noqa: E402
from rimu_bridge.session import version_answers  # noqa: E402

failures = []


def check(label, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (label, got, want))


def address_of(expression):
    return int(gdb.parse_and_eval("&" + expression)) & 0xFFFFFFFF


gdb.execute("break fixture_stop")
gdb.execute("continue")

shown = []
commands.register()
target = commands.BRIDGE.target  # the one GDB's events keep fresh
host = services.ServiceHost(target, version_answers(target.host_version()), shown.append)
sample = address_of("sample")
scratch = address_of("scratch")
member_u = int(gdb.parse_and_eval("(int)&((struct outer *)0)->u.n"))
gdb_major = int(gdb.VERSION.split(".")[0])

# (label, method, parameters, the whole result the plugin must get)
CASES = [
    ("member address from a numeric base", "OSA_Service_ExpressionEval",
     {"expression": "&((struct outer *)%u)->u.n" % sample, "valueType": 11, "searchFlag": 0},
     {"output": sample + member_u, "return": 0}),
    ("member address through a typedef, hexadecimal base", "OSA_Service_ExpressionEval",
     {"expression": "&((OUTER *)0x100)->in", "valueType": 11},
     {"output": 0x104, "return": 0}),
    ("member size", "OSA_Service_ExpressionEval",
     {"expression": "sizeof(((struct outer *)0)->in)", "valueType": 11},
     {"output": 4, "return": 0}),
    ("a variable's value", "OSA_Service_ExpressionEval",
     {"expression": "sample.x", "valueType": 11}, {"output": 1, "return": 0}),
    ("an enumeration variable", "OSA_Service_ExpressionEval",
     {"expression": "favourite", "valueType": 11}, {"output": 7, "return": 0}),
    ("the program counter", "OSA_Service_ExpressionEval",
     {"expression": "$pc", "valueType": 11},
     {"output": int(gdb.parse_and_eval("$pc")), "return": 0}),
    ("a value asked for as text", "OSA_Service_ExpressionEval",
     {"expression": "sample.x", "valueType": 0}, {"output": "1", "return": 0}),
    ("a symbol only the linker defines, by address", "OSA_Service_ExpressionEval",
     {"expression": "&fixture_linker_mark", "valueType": 11}, {"output": 0x1234, "return": 0}),
    ("a symbol only the linker defines, by name", "OSA_Service_ExpressionEval",
     {"expression": "fixture_linker_mark", "valueType": 11}, {"output": 0x1234, "return": 0}),
    # A function's value, and a code label's (GDB: "<text variable, no debug info>"), is its
    # address where a number is asked.
    ("a code label, by name", "OSA_Service_ExpressionEval",
     {"expression": "fixture_code_end", "valueType": 11},
     {"output": address_of("fixture_code_end"), "return": 0}),
    ("a function, by name", "OSA_Service_ExpressionEval",
     {"expression": "fixture_caller", "valueType": 11},
     {"output": address_of("fixture_caller"), "return": 0}),
    ("a symbol that exists", "OSA_Service_ExpressionEval",
     {"expression": "$T_sym_exists(fixture_caller)", "valueType": 11},
     {"output": 1, "return": 0}),
    ("a linker symbol exists", "OSA_Service_ExpressionEval",
     {"expression": "$T_sym_exists(fixture_linker_mark)", "valueType": 11},
     {"output": 1, "return": 0}),
    ("a symbol that does not exist", "OSA_Service_ExpressionEval",
     {"expression": "$T_sym_exists(no_such_symbol)", "valueType": 11},
     {"output": 0, "return": 0}),
    ("an unknown symbol fails", "OSA_Service_ExpressionEval",
     {"expression": "no_such_symbol", "valueType": 11}, {"return": 1}),
    ("an unknown member fails", "OSA_Service_ExpressionEval",
     {"expression": "&((struct outer *)0)->nope", "valueType": 11}, {"return": 1}),
    ("an unknown type fails", "OSA_Service_ExpressionEval",
     {"expression": "&((struct no_such *)0)->x", "valueType": 11}, {"return": 1}),
    ("unreadable memory fails", "OSA_Service_ExpressionEval",
     {"expression": "*(int *)0xfffffff0", "valueType": 11}, {"return": 1}),
    ("a register GDB cannot see fails", "OSA_Service_ExpressionEval",
     {"expression": "$psp", "valueType": 11}, {"return": 1}),
    ("memory in address order", "OSA_Service_MemoryRead",
     {"memorySpace": 4, "address": scratch, "count": 6}, {"value": "443322118877", "return": 0}),
    ("no memory there", "OSA_Service_MemoryRead",
     {"memorySpace": 4, "address": 0xFFFFFF00, "count": 4}, {"return": 1}),
    ("an empty read", "OSA_Service_MemoryRead",
     {"memorySpace": 4, "address": scratch, "count": 0}, {"value": "", "return": 0}),
    ("a write of the wrong length", "OSA_Service_MemoryWrite",
     {"memorySpace": 4, "address": scratch, "count": 4, "value": "0102"}, {"return": 1}),
    ("a write that is no hex", "OSA_Service_MemoryWrite",
     {"memorySpace": 4, "address": scratch, "count": 1, "value": "zz"}, {"return": 1}),
    ("prefetch is advice", "OSA_Service_MemoryPreFetch",
     {"memorySpace": 4, "address": scratch, "count": 4, "size": 4, "stride": 4},
     {"return": 0}),
    ("a CPU register", "OSA_Service_RegisterRead",
     {"register": 15, "width": -1, "fromDebugger": 0},
     {"value": int(gdb.parse_and_eval("$pc")), "return": 0}),
    ("a floating-point register by its bits", "OSA_Service_RegisterRead",
     {"register": 17 + 5, "width": -1, "fromDebugger": 0}, {"value": 0x7fa00001, "return": 0}),
    ("a register the stub does not expose", "OSA_Service_RegisterRead",
     {"register": 51, "width": -1, "fromDebugger": 0}, {"return": 1}),
    ("no such register", "OSA_Service_RegisterRead",
     {"register": 56, "width": -1, "fromDebugger": 0}, {"return": 1}),
    ("the current procedure", "OSA_Service_CommandExec",
     {"command": 'E; tprintf("%s", $_PROCEDURE);', "outputMask": 1, "allowBpOps": 0,
      "searchFlag": 0}, {"output": "fixture_stop", "return": 0}),
    ("the procedure one frame out", "OSA_Service_CommandExec",
     {"command": 'E 1; tprintf("%s", $_PROCEDURE);', "outputMask": 1, "allowBpOps": 0,
      "searchFlag": 0}, {"output": "fixture_caller", "return": 0}),
    ("the host version", "OSA_Service_CommandExec",
     {"command": 'tprintf("%d", _TARN_MAJOR_VERSION)', "outputMask": 1},
     {"output": str(gdb_major), "return": 0}),
    ("the debug-server version", "OSA_Service_CommandExec",
     {"command": 'tprintf("%d", $_BRISK_VER)', "outputMask": 1},
     {"output": "0", "return": 0}),
    ("any other command is refused", "OSA_Service_CommandExec",
     {"command": "shell true", "outputMask": 1}, {"return": 1}),
    ("the address print", "OSA_Service_StringEval",
     {"input": "`print /a %u+0`" % (address_of("fixture_caller") + 2)},
     {"value": gdb.Value(address_of("fixture_caller") + 2).cast(
         gdb.lookup_type("unsigned int")).format_string(format="a"), "return": 0}),
    ("a function by address, Thumb bit set", "OSA_Service_SymbolFromAddress",
     {"address": address_of("fixture_caller") | 1, "symbolType": 6},
     {"name": "fixture_caller", "return": 0}),
    ("data inside a variable", "OSA_Service_SymbolFromAddress",
     {"address": scratch + 4, "symbolType": 0}, {"name": "scratch+0x4", "return": 0}),
    ("no function at a data address", "OSA_Service_SymbolFromAddress",
     {"address": scratch, "symbolType": 6}, {"return": 1}),
    ("a variable's address", "OSA_Service_SymbolLookup",
     {"name": "sample"}, {"address": sample, "storageClass": 1, "return": 0}),
    ("a function's address", "OSA_Service_SymbolLookup",
     {"name": "fixture_stop"},
     {"address": address_of("fixture_stop"), "storageClass": 2, "return": 0}),
    ("a code label's address", "OSA_Service_SymbolLookup",
     {"name": "fixture_code_end"},
     {"address": address_of("fixture_code_end"), "storageClass": 3, "return": 0}),
    ("an unknown symbol", "OSA_Service_SymbolLookup", {"name": "nope"}, {"return": 1}),
    ("a plain member", "OSA_Service_StructFieldSearch",
     {"structName": "outer", "fieldName": "x", "useOsaSym": 0},
     {"byteOffset": 0, "byteWidth": 4, "bitOffset": -1, "bitWidth": -1, "return": 0}),
    ("a bit field in a nested member", "OSA_Service_StructFieldSearch",
     {"structName": "struct outer", "fieldName": "in.c", "useOsaSym": 0},
     {"byteOffset": 4, "byteWidth": 4, "bitOffset": 19, "bitWidth": 5, "return": 0}),
    ("a member through a typedef", "OSA_Service_StructFieldSearch",
     {"structName": "OUTER", "fieldName": "u.n", "useOsaSym": 0},
     {"byteOffset": member_u, "byteWidth": 1, "bitOffset": -1, "bitWidth": -1, "return": 0}),
    ("no such member", "OSA_Service_StructFieldSearch",
     {"structName": "outer", "fieldName": "nope", "useOsaSym": 0}, {"return": 1}),
    ("a macro", "OSA_Service_MacroGet",
     {"macroName": "FIXTURE_ANSWER", "useOsaSym": 0}, {"value": "0x2a", "return": 0}),
    ("no such macro", "OSA_Service_MacroGet",
     {"macroName": "NO_SUCH_MACRO", "useOsaSym": 0}, {"return": 1}),
    ("an enumeration member", "OSA_Service_EnumValueGet",
     {"enumName": "colour", "enumMemberName": "GREEN", "useOsaSym": 0},
     {"value": 7, "return": 0}),
    ("no such enumeration member", "OSA_Service_EnumValueGet",
     {"enumName": "colour", "enumMemberName": "BLUE", "useOsaSym": 0}, {"return": 1}),
    ("a structure size", "OSA_Service_StructSizeGet",
     {"name": "struct outer", "useOsaSym": 0}, {"value": 12, "return": 0}),
    ("a typedef's size", "OSA_Service_StructSizeGet",
     {"name": "OUTER", "useOsaSym": 0}, {"value": 12, "return": 0}),
    ("no such type", "OSA_Service_StructSizeGet",
     {"name": "no_such", "useOsaSym": 0}, {"return": 1}),
    ("a message", "OSA_Service_MessageDisplay",
     {"messageType": 2, "message": "Error: shown\n"}, {"return": 0}),
    ("a question takes its default", "OSA_Service_YesNoChoose",
     {"default": 1, "message": "Go on?"}, {"choice": 1, "return": 0}),
    ("a file outside the search folders", "OSA_Service_ConfigFileSearch",
     {"fileName": "../etc/passwd", "permission": 4, "onlySearchDistDir": 0},
     {"return": 1}),
    ("a file in the search folder", "OSA_Service_ConfigFileSearch",
     {"fileName": "rimu.py", "permission": 4, "onlySearchDistDir": 1},
     {"filePath": os.path.join(host.config_dirs[0], "rimu.py"), "return": 0}),
    ("the target is halted", "OSA_Service_TargetStatus", {}, {"status": 0, "return": 0}),
    ("thread mode without CONTROL", "OSA_Service_CpuModeGet", {"coreId": 1}, {"return": 1}),
    ("a core the target does not have", "OSA_Service_CpuModeGet", {"coreId": 2},
     {"return": 1}),
    ("a parameter of the wrong kind", "OSA_Service_MemoryRead",
     {"memorySpace": 4, "address": "0x20000000", "count": 4}, {"return": 1}),
]

for caching in (True, False):
    target.caching = caching
    target.forget_program()
    for label, method, params, want in CASES:
        got = host.answer(method, dict({"context": 1}, **params))
        if got is not None and "return" in got and list(got)[-1] != "return":
            failures.append("%s: \"return\" is not the last member" % label)
        if want.get("return") != 0:
            got = {"return": got.get("return")} if got else got
        check("%s (cache %s)" % (label, caching), got, want)

check("an unknown method", host.answer("OSA_Service_NoSuch", {"context": 1}), None)
check("the message was shown", shown[0], "Error: shown\n")

# Writes reach the target, and a cached line is not served stale after one.
target.caching = True
check("read before the write", host.answer("OSA_Service_MemoryRead", {
    "context": 1, "memorySpace": 4, "address": scratch + 8, "count": 4})["value"], "00000000")
check("write", host.answer("OSA_Service_MemoryWrite", {
    "context": 1, "memorySpace": 4, "address": scratch + 8, "count": 4,
    "value": "deadbeef"})["return"], 0)
check("the program sees the write", int(gdb.parse_and_eval("scratch[2]")), 0xEFBEADDE)
check("read after the write", host.answer("OSA_Service_MemoryRead", {
    "context": 1, "memorySpace": 4, "address": scratch + 8, "count": 4})["value"], "deadbeef")
gdb.execute("set var scratch[3] = 0x01020304")
check("read after GDB's own write", host.answer("OSA_Service_MemoryRead", {
    "context": 1, "memorySpace": 4, "address": scratch + 12, "count": 4})["value"], "04030201")

# Register writes reach the CPU, from any selected frame, and leave the selection alone.
gdb.execute("frame 1", to_string=True)
old_r4 = int(gdb.newest_frame().read_register("r4")) & 0xFFFFFFFF
check("register write", host.answer("OSA_Service_RegisterWrite", {
    "context": 1, "register": 4, "width": -1, "forMemoryAccess": 0, "fromDebugger": 0,
    "value": 0xCAFEF00D})["return"], 0)
check("the CPU has it", int(gdb.newest_frame().read_register("r4")) & 0xFFFFFFFF, 0xCAFEF00D)
check("the selected frame stays", gdb.selected_frame().level(), 1)
check("float register write", host.answer("OSA_Service_RegisterWrite", {
    "context": 1, "register": 17 + 6, "width": -1, "forMemoryAccess": 0, "fromDebugger": 0,
    "value": 0x3FC00000})["return"], 0)
check("the float register has its bits",
      int(gdb.newest_frame().read_register("s6").format_string(format="x"), 16), 0x3FC00000)
gdb.execute("set var $r4 = %d" % old_r4)

# A second evaluation of a layout expression comes from the cache, not from GDB.
target.forget_program()
target.stats.reset()
for _ in range(3):
    host.answer("OSA_Service_ExpressionEval", {"context": 1, "valueType": 11,
                                               "expression": "&((struct outer *)16)->u"})
check("layout evaluations with the cache", target.stats.evaluations, 1)

for line in failures:
    print("FAIL", line)
print("services: %d failures" % len(failures))
gdb.execute("quit %d" % (1 if failures else 0))
