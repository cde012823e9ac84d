# cmake --install: the plugin executable and library, the GDB bridge, the simulated host and
# rimu-gdbserver.
include(GNUInstallDirs)

if(TARGET rimu_osa)
  install(TARGETS rimu_osa RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS rimu_osa_shared
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET tarnsim)
  install(TARGETS tarnsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET rimu-gdbserver)
  install(TARGETS rimu-gdbserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The bridge finds the plugin from here as ../../../bin/rimu_osa and ../../../lib/librimu_osa.so,
# and the kernel view's tables as ../kernel_view_columns.json (the data tarnsim is built from).
install(FILES ${CMAKE_SOURCE_DIR}/host/view/kernel_view_columns.json
              ${CMAKE_SOURCE_DIR}/host/view/kernel_checks.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/rimu_osa)
if(NOT WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/gdb/rimu.py DESTINATION ${CMAKE_INSTALL_DATADIR}/rimu_osa/gdb)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/gdb/rimu_bridge
          DESTINATION ${CMAKE_INSTALL_DATADIR}/rimu_osa/gdb
          FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endif()
