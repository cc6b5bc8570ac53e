# Every library's headers are included by their path from the top of the tree ("platform/com/Variant.h"),
# but only by the targets that link the library: each library gets an include folder of its own in the
# build tree, holding just its source folder under its path, and publishes that folder alone. A target
# that includes a header of a library it does not link (dsp/ including board/, the recorder including the
# window system's headers) does not build. Tests, benchmarks and fuzzers may include anything in the tree
# (their folders include the whole tree).

# gravador_library_includes(<target> [FOLDER <folder from the top of the tree>])
# Publishes the target's folder (by default the folder of the CMakeLists.txt that calls it).
function(gravador_library_includes target)
  cmake_parse_arguments(L "" "FOLDER" "" ${ARGN})
  if(NOT L_FOLDER)
    file(RELATIVE_PATH L_FOLDER ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  cmake_path(GET L_FOLDER PARENT_PATH parent)
  file(MAKE_DIRECTORY ${root}/${parent})
  if(NOT EXISTS ${root}/${L_FOLDER})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${L_FOLDER} ${root}/${L_FOLDER} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
