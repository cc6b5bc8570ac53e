# cmake -DBUILD_DIR=<tree> -DTARGET=<probe> "-DEXPECT=builds|fails on <header>" -P BuildProbe.cmake
# Builds one probe and checks that it builds, or that it fails because <header> cannot be found.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "builds")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET} should build and does not:\n${output}")
  endif()
  return()
endif()
string(REGEX REPLACE "^fails on " "" header "${EXPECT}")
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} includes ${header} the wrong way and builds all the same")
endif()
string(FIND "${output}" "${header}: No such file or directory" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${TARGET} fails, but not for want of ${header}:\n${output}")
endif()
message(STATUS "${TARGET} fails to build: ${header} is not visible to it")
