# cmake --install: the plugin executable and library, the host tools (tarnsim, rimu-view,
# rimu-gdbserver, rimu-triage), the GDB bridge, the data files they read and a manual page per
# command; and the check that installs into a temporary prefix and runs what it installed.
include(GNUInstallDirs)

# The commands, each with the arguments that print its usage text.
set(RIMU_COMMANDS)
foreach(entry IN ITEMS "rimu_osa|-help" "tarnsim|--help" "rimu-view|--help" "rimu-gdbserver|--help"
                      "rimu-triage|--help")
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 command)
  if(TARGET ${command})
    list(APPEND RIMU_COMMANDS ${command})
    list(GET fields 1 RIMU_HELP_${command})
    install(TARGETS ${command} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(TARGETS rimu_osa_shared
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The bridge finds the plugin from here as ../../../bin/rimu_osa and ../../../lib/librimu_osa.so,
# and the data files the C++ hosts are built from beside its folder (../kernel_view_columns.json).
file(GLOB RIMU_CORTEX_M_DATA ${CMAKE_SOURCE_DIR}/host/cortex_m/*.json)
install(FILES ${CMAKE_SOURCE_DIR}/host/view/kernel_view_columns.json
              ${CMAKE_SOURCE_DIR}/host/view/kernel_checks.json ${RIMU_CORTEX_M_DATA}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/rimu_osa)
if(NOT WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/gdb/rimu.py DESTINATION ${CMAKE_INSTALL_DATADIR}/rimu_osa/gdb)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/gdb/rimu_bridge
          DESTINATION ${CMAKE_INSTALL_DATADIR}/rimu_osa/gdb
          FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endif()

# A manual page per command, written at build time from the usage text the command prints
# (tools/man/make_manpage.py); the plugin's usage line is fixed, so the rest of its page is
# tools/man/rimu_osa.txt. Built programs cannot run in a cross build: no pages there.
find_package(Python3 COMPONENTS Interpreter)
if(CMAKE_CROSSCOMPILING OR WIN32 OR NOT Python3_FOUND)
  message(STATUS "manual pages: not built (a cross build, or no python3)")
  set(RIMU_MAN_PAGES)
else()
  set(RIMU_MAN_DIR ${CMAKE_BINARY_DIR}/man/man1)
  file(MAKE_DIRECTORY ${RIMU_MAN_DIR})
  set(RIMU_MAN_PAGES)
  set(RIMU_MAN_TOOL ${CMAKE_SOURCE_DIR}/tools/man/make_manpage.py)
  foreach(command IN LISTS RIMU_COMMANDS)
    set(page ${RIMU_MAN_DIR}/${command}.1)
    set(more_file ${CMAKE_SOURCE_DIR}/tools/man/${command}.txt)
    set(more)
    if(EXISTS ${more_file})
      set(more --more ${more_file})
    else()
      set(more_file)
    endif()
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${Python3_EXECUTABLE} ${RIMU_MAN_TOOL} ${page} ${command} ${more}
              -- $<TARGET_FILE:${command}> ${RIMU_HELP_${command}}
      DEPENDS ${command} ${RIMU_MAN_TOOL} ${more_file}
      COMMENT "Writing the manual page of ${command}")
    list(APPEND RIMU_MAN_PAGES ${page})
  endforeach()
  add_custom_target(rimu_man_pages ALL DEPENDS ${RIMU_MAN_PAGES})
  install(FILES ${RIMU_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# make test: install into a temporary prefix and run every installed tool from there.
if(RIMU_BUILD_TESTS AND NOT WIN32 AND Python3_FOUND)
  find_program(RIMU_GROFF groff)
  find_program(RIMU_MAN man)
  set(manual_pages)
  if(RIMU_MAN_PAGES)
    set(manual_pages ${RIMU_COMMANDS})
  endif()
  add_test(NAME install_check
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/install_check.py
                   --cmake ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR}
                   --bindir ${CMAKE_INSTALL_BINDIR} --libdir ${CMAKE_INSTALL_LIBDIR}
                   --datadir ${CMAKE_INSTALL_DATADIR} --mandir ${CMAKE_INSTALL_MANDIR}
                   --commands ${RIMU_COMMANDS} --pages ${manual_pages}
                   --gdb "${RIMU_GDB_MULTIARCH}" --timeout "${RIMU_TIMEOUT}"
                   --groff "${RIMU_GROFF}" --man "${RIMU_MAN}")
  set_tests_properties(install_check PROPERTIES LABELS unit TIMEOUT 300)
endif()
