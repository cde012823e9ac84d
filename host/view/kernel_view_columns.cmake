# The kernel view's tables come from one data file, read by every host: here it becomes C++
# data of the host library's view layer, rebuilt whenever the file changes.
set(RIMU_VIEW_COLUMNS ${CMAKE_SOURCE_DIR}/host/view/kernel_view_columns.json)
set(RIMU_VIEW_COLUMNS_CPP ${CMAKE_BINARY_DIR}/generated/kernel_view_columns.cpp)
add_custom_command(
  OUTPUT ${RIMU_VIEW_COLUMNS_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${RIMU_VIEW_COLUMNS} -DOUTPUT=${RIMU_VIEW_COLUMNS_CPP}
          -P ${CMAKE_SOURCE_DIR}/host/view/generate_columns.cmake
  DEPENDS ${RIMU_VIEW_COLUMNS} ${CMAKE_SOURCE_DIR}/host/view/generate_columns.cmake
          ${CMAKE_SOURCE_DIR}/cmake/generated_code.cmake
  COMMENT "Writing the kernel view's tables from kernel_view_columns.json")
target_sources(rimu_host_view PRIVATE ${RIMU_VIEW_COLUMNS_CPP})

# The kernel checks' limits and texts, the same data the GDB bridge reads.
set(RIMU_KERNEL_CHECKS ${CMAKE_SOURCE_DIR}/host/view/kernel_checks.json)
set(RIMU_KERNEL_CHECKS_CPP ${CMAKE_BINARY_DIR}/generated/kernel_checks_data.cpp)
add_custom_command(
  OUTPUT ${RIMU_KERNEL_CHECKS_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${RIMU_KERNEL_CHECKS} -DOUTPUT=${RIMU_KERNEL_CHECKS_CPP}
          -P ${CMAKE_SOURCE_DIR}/host/view/generate_checks.cmake
  DEPENDS ${RIMU_KERNEL_CHECKS} ${CMAKE_SOURCE_DIR}/host/view/generate_checks.cmake
          ${CMAKE_SOURCE_DIR}/cmake/generated_code.cmake
  COMMENT "Writing the kernel checks' data from kernel_checks.json")
target_sources(rimu_host_view PRIVATE ${RIMU_KERNEL_CHECKS_CPP})
