# Writes the kernel view's tables (kernel_view_columns.json) as C++ data for the host library.
# Run as: cmake -DINPUT=kernel_view_columns.json -DOUTPUT=kernel_view_columns.cpp -P this file
file(READ ${INPUT} document)

# The column types of the data file and their names in C++.
set(type_address Address)
set(type_hex Hex)
set(type_integer Integer)
set(type_text Text)
set(type_object Object)
set(type_task Task)

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/generated_code.cmake)
macro(quoted out text)
  rimu_quoted(${out} "${text}" ${INPUT})
endmacro()

string(JSON type_count LENGTH "${document}" objectTypes)
math(EXPR last_type "${type_count} - 1")
set(columns_code "")
set(first_views "")
set(second_views "")
foreach(t RANGE ${last_type})
  string(JSON key GET "${document}" objectTypes ${t} key)
  string(JSON title GET "${document}" objectTypes ${t} title)
  string(JSON singular GET "${document}" objectTypes ${t} singular)
  string(JSON plural GET "${document}" objectTypes ${t} plural)
  string(JSON column_count LENGTH "${document}" objectTypes ${t} columns)
  math(EXPR last_column "${column_count} - 1")
  string(APPEND columns_code "constexpr AttributeColumn kColumns${t}[] = {\n")
  foreach(c RANGE ${last_column})
    # A computed column is the host's own value, never asked of the plugin (attribute -1).
    string(JSON computed ERROR_VARIABLE no_computed GET "${document}" objectTypes ${t} columns ${c} computed)
    if(no_computed)
      string(JSON attribute GET "${document}" objectTypes ${t} columns ${c} attribute)
      set(computed nullptr)
    else()
      set(attribute -1)
      quoted(computed "${computed}")
    endif()
    string(JSON column_title GET "${document}" objectTypes ${t} columns ${c} title)
    string(JSON column_key GET "${document}" objectTypes ${t} columns ${c} key)
    string(JSON column_type GET "${document}" objectTypes ${t} columns ${c} type)
    string(JSON rank GET "${document}" objectTypes ${t} columns ${c} dropRank)
    if(NOT DEFINED type_${column_type})
      message(FATAL_ERROR "${INPUT}: ${key}.${column_key} has the unknown type ${column_type}")
    endif()
    quoted(column_title "${column_title}")
    quoted(column_key "${column_key}")
    string(APPEND columns_code "    {${attribute}, ${column_title}, ${column_key}, "
                               "ColumnType::${type_${column_type}}, ${rank}, ${computed}},\n")
  endforeach()
  string(APPEND columns_code "};\n\n")
  quoted(key "${key}")
  quoted(title "${title}")
  quoted(singular "${singular}")
  quoted(plural "${plural}")
  math(EXPR position "${t} + 1")
  # The first view of each type is walked in table order, the second views after all of them.
  string(JSON id_count LENGTH "${document}" objectTypes ${t} typeIds)
  math(EXPR last_id "${id_count} - 1")
  foreach(i RANGE ${last_id})
    string(JSON type_id GET "${document}" objectTypes ${t} typeIds ${i})
    set(shown false)
    if(i EQUAL 0)
      set(shown true)
    endif()
    string(CONCAT entry "    {${type_id}, ${title}, ${key}, ${singular}, ${plural}, ${position}, "
                        "${shown}, kColumns${t}, std::size(kColumns${t})},\n")
    if(i EQUAL 0)
      string(APPEND first_views "${entry}")
    else()
      string(APPEND second_views "${entry}")
    endif()
  endforeach()
endforeach()

rimu_write_generated(${OUTPUT}
"// The kernel view's tables, written from host/view/kernel_view_columns.json by
// host/view/generate_columns.cmake at build time: edit the data file, not this one.
#include \"host/view/object_types.h\"

#include <iterator>

namespace rimuhost {

namespace {

${columns_code}} // namespace

const ObjectType kObjectTypes[] = {
${first_views}${second_views}};

const size_t kObjectTypeCount = std::size(kObjectTypes);

} // namespace rimuhost
")
