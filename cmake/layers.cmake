# The one way a layer is built, for the plugin's layers and the host library's alike.
#
# Each layer sees only its own headers and those of the layers below: its include root is a
# folder of the build tree holding a link to its own source folder alone, and the roots of the
# layers below come with linking them, so a lower layer cannot even include a header from above.
# The plugin's roots are under build/layer_include/, the host library's under build/host_include/.
set(RIMU_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layer_include)
set(RIMU_HOST_ROOTS ${CMAKE_BINARY_DIR}/host_include)

# rimu_add_layer(NAME FOLDER [STATIC] [BELOW lib...]): the library NAME from the sources of
# FOLDER (relative to the source root; the one way sources are listed: every .cpp file of the
# folder and of its subfolders but main.cpp and the other system's platform file), on top of
# the libraries BELOW. Its files include each other by their path from the source root
# ("os_aware/transport/osa_stdio.h"), which the include root's link gives.
#
# By default an object library, compiled once, whose users get its objects and those of every
# layer below (the plugin's layers: the executable, the shared library and each suite link their
# top layer alone, and a layer calling up into one above fails to link in the suites of the
# lower one). STATIC makes a static library, rooted under host_include/ (the host library's
# layers, whose programs take only the objects they use).
function(rimu_add_layer name folder)
  cmake_parse_arguments(PARSE_ARGV 2 LAYER "STATIC" "" "BELOW")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "/platform_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "/platform_windows\\.cpp$")
  endif()
  if(LAYER_STATIC)
    add_library(${name} STATIC ${sources})
    set(root ${RIMU_HOST_ROOTS}/${name})
  else()
    add_library(${name} OBJECT ${sources})
    set(root ${RIMU_LAYER_ROOTS}/${name})
  endif()
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${root})
  foreach(below IN LISTS LAYER_BELOW)
    target_link_libraries(${name} PUBLIC ${below})
    if(NOT LAYER_STATIC)
      target_link_libraries(${name} INTERFACE $<TARGET_OBJECTS:${below}>)
    endif()
  endforeach()
endfunction()
