# Writes the Cortex-M facts of this folder's data files as C++ for the host library's program
# layer when CMake configures: the host register numbering as host/program/host_registers.h,
# the exception names and the target description as data of cortex_m_facts.cpp. CMake
# configures again whenever a data file changes; the bridge and the firmware scripts read the
# same files at run time.
set(RIMU_CORTEX_M_DIR ${CMAKE_SOURCE_DIR}/host/cortex_m)
set(RIMU_CORTEX_M_FILES ${RIMU_CORTEX_M_DIR}/host_registers.json
                        ${RIMU_CORTEX_M_DIR}/cortex_m_exceptions.json
                        ${RIMU_CORTEX_M_DIR}/cortex_m_target.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${RIMU_CORTEX_M_FILES}
                                                     ${CMAKE_SOURCE_DIR}/cmake/generated_code.cmake)
set(RIMU_CORTEX_M_GENERATED ${CMAKE_BINARY_DIR}/generated/rimu_host_program)
set(RIMU_CORTEX_M_NOTE "written from\n// host/cortex_m/%s by host/cortex_m/cortex_m_facts.cmake when CMake configures:\n// edit the data file, not this one.")

include(${CMAKE_SOURCE_DIR}/cmake/generated_code.cmake)

# The host register numbering: kReg<Name> for each register, its number its place in the list.
file(READ ${RIMU_CORTEX_M_DIR}/host_registers.json document)
string(JSON count LENGTH "${document}" registers)
math(EXPR last "${count} - 1")
set(enumerators "")
set(names "")
foreach(i RANGE ${last})
  string(JSON name GET "${document}" registers ${i})
  if(NOT name MATCHES "^[a-z][a-z0-9]*$")
    message(FATAL_ERROR "host_registers.json: ${name} is no register name")
  endif()
  string(SUBSTRING ${name} 0 1 first)
  string(SUBSTRING ${name} 1 -1 rest)
  string(TOUPPER ${first} first)
  string(APPEND enumerators "    kReg${first}${rest} = ${i},\n")
  string(APPEND names "    \"${name}\",\n")
endforeach()
string(REPLACE "%s" "host_registers.json" note "${RIMU_CORTEX_M_NOTE}")
rimu_write_generated(${RIMU_CORTEX_M_GENERATED}/host/program/host_registers.h
"// The host register numbering, ${note}
#pragma once

namespace rimuhost {

enum HostRegister : int {
${enumerators}    kRegCount = ${count},
};

// The host's name of each register, by number.
inline constexpr const char *kHostRegisterNames[kRegCount] = {
${names}};

} // namespace rimuhost
")

# The exception names.
file(READ ${RIMU_CORTEX_M_DIR}/cortex_m_exceptions.json document)
string(JSON count LENGTH "${document}" names)
math(EXPR last "${count} - 1")
set(exceptions "")
foreach(i RANGE ${last})
  string(JSON number GET "${document}" names ${i} number)
  string(JSON name GET "${document}" names ${i} name)
  rimu_quoted(name "${name}" host/cortex_m)
  string(APPEND exceptions "    {${number}, ${name}},\n")
endforeach()
string(JSON first_interrupt GET "${document}" firstInterrupt)
string(JSON interrupt_prefix GET "${document}" interruptPrefix)
string(JSON other_prefix GET "${document}" otherPrefix)
rimu_quoted(interrupt_prefix "${interrupt_prefix}" host/cortex_m)
rimu_quoted(other_prefix "${other_prefix}" host/cortex_m)

# The target description, with and without the floating-point feature.
file(READ ${RIMU_CORTEX_M_DIR}/cortex_m_target.json document)
function(rimu_cortex_m_description out floating_point)
  set(lines "")
  foreach(part before after)
    string(JSON count LENGTH "${document}" ${part})
    math(EXPR last "${count} - 1")
    set(${part}_text "")
    foreach(i RANGE ${last})
      string(JSON line GET "${document}" ${part} ${i})
      string(APPEND ${part}_text "${line}\n")
    endforeach()
  endforeach()
  set(text "${before_text}")
  string(JSON feature_count LENGTH "${document}" features)
  math(EXPR last_feature "${feature_count} - 1")
  foreach(f RANGE ${last_feature})
    string(JSON fp GET "${document}" features ${f} floatingPoint)
    if(fp AND NOT floating_point)
      continue()
    endif()
    string(JSON name GET "${document}" features ${f} name)
    string(APPEND text "  <feature name=\"${name}\">\n")
    string(JSON count LENGTH "${document}" features ${f} registers)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON line GET "${document}" features ${f} registers ${i})
      string(APPEND text "    ${line}\n")
    endforeach()
    string(APPEND text "  </feature>\n")
  endforeach()
  string(APPEND text "${after_text}")
  if(text MATCHES "\\)rimu_target\"")
    message(FATAL_ERROR "cortex_m_target.json may not hold the text )rimu_target\"")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
rimu_cortex_m_description(with_fpu ON)
rimu_cortex_m_description(without_fpu OFF)

string(REPLACE "%s" "cortex_m_exceptions.json and cortex_m_target.json" note
               "${RIMU_CORTEX_M_NOTE}")
rimu_write_generated(${RIMU_CORTEX_M_GENERATED}/cortex_m_facts.cpp
"// The Cortex-M exception names and target description, ${note}
#include \"host/program/cortex_m.h\"

#include <iterator>

namespace rimuhost::cortex_m_data {

const ExceptionName kExceptionNames[] = {
${exceptions}};
const size_t kExceptionNameCount = std::size(kExceptionNames);
const uint32_t kFirstInterrupt = ${first_interrupt};
const char kInterruptPrefix[] = ${interrupt_prefix};
const char kOtherPrefix[] = ${other_prefix};

const char kDescriptionWithFpu[] = R\"rimu_target(${with_fpu})rimu_target\";
const char kDescriptionWithoutFpu[] = R\"rimu_target(${without_fpu})rimu_target\";

} // namespace rimuhost::cortex_m_data
")
target_sources(rimu_host_program PRIVATE ${RIMU_CORTEX_M_GENERATED}/cortex_m_facts.cpp)
target_include_directories(rimu_host_program PUBLIC ${RIMU_CORTEX_M_GENERATED})
