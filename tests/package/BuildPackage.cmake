# cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DOUT=folder -P BuildPackage.cmake
# Makes the Debian package of the build tree into OUT, emptied first: OUT then holds this build's package and
# no other.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${CPACK} -G DEB --config ${CONFIG} -B ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result})")
endif()
file(GLOB debs ${OUT}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} .deb files in ${OUT}, not one")
endif()
