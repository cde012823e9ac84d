// The target description a dump carries for GDB.
#include "host/dump/core_notes.h"

namespace rimuhost {

const char kDumpTargetDescription[] =
    R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0" type="int" group="general"/>
    <reg name="r1" bitsize="32" type="int" group="general"/>
    <reg name="r2" bitsize="32" type="int" group="general"/>
    <reg name="r3" bitsize="32" type="int" group="general"/>
    <reg name="r4" bitsize="32" type="int" group="general"/>
    <reg name="r5" bitsize="32" type="int" group="general"/>
    <reg name="r6" bitsize="32" type="int" group="general"/>
    <reg name="r7" bitsize="32" type="int" group="general"/>
    <reg name="r8" bitsize="32" type="int" group="general"/>
    <reg name="r9" bitsize="32" type="int" group="general"/>
    <reg name="r10" bitsize="32" type="int" group="general"/>
    <reg name="r11" bitsize="32" type="int" group="general"/>
    <reg name="r12" bitsize="32" type="int" group="general"/>
    <reg name="sp" bitsize="32" type="data_ptr" group="general"/>
    <reg name="lr" bitsize="32" type="int" group="general"/>
    <reg name="pc" bitsize="32" type="code_ptr" group="general"/>
    <reg name="xpsr" bitsize="32" regnum="25" type="int" group="general"/>
  </feature>
  <feature name="org.gnu.gdb.arm.vfp">
    <reg name="d0" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d1" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d2" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d3" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d4" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d5" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d6" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d7" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d8" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d9" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d10" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d11" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d12" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d13" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d14" bitsize="64" type="ieee_double" group="float"/>
    <reg name="d15" bitsize="64" type="ieee_double" group="float"/>
    <reg name="fpscr" bitsize="32" type="int" group="float"/>
  </feature>
</target>
)";

} // namespace rimuhost
