# Writes the kernel checks' data file (kernel_checks.json) into C++ as one text for the host
# library. Run as: cmake -DINPUT=kernel_checks.json -DOUTPUT=kernel_checks_data.cpp -P this file
file(READ ${INPUT} document)
if(document MATCHES "\\)rimu_checks\"")
  message(FATAL_ERROR "${INPUT} may not hold the text )rimu_checks\"")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/generated_code.cmake)
rimu_write_generated(${OUTPUT}
"// The kernel checks' data, written from host/view/kernel_checks.json by
// host/view/generate_checks.cmake at build time: edit the data file, not this one.
namespace rimuhost {

extern const char kKernelChecksJson[];
const char kKernelChecksJson[] = R\"rimu_checks(${document})rimu_checks\";

} // namespace rimuhost
")
