# Compiling stored form descriptions into a program, and files that go beside it.
#
# vcl_add_form_resources(<target> FILES <file>...)
#   Compiles the files into <target> under ":/forms/". A description (.dfm) is named after the class of
#   its root object (":/forms/TForm1.dfm" for "object Form1: TForm1"), so that the framework finds it by
#   class; any other file (a picture that a description names with Picture.Resource) keeps its file name.
#
# vcl_copy_beside_executable(<target> FILES <file>...)
#   Copies the files into the folder of <target>'s executable after every build of it.

function(vcl_add_form_resources target)
  cmake_parse_arguments(R "" "" "FILES" ${ARGN})
  if(NOT R_FILES)
    message(FATAL_ERROR "vcl_add_form_resources: no FILES given")
  endif()
  set(files)
  foreach(file IN LISTS R_FILES)
    get_filename_component(path "${file}" ABSOLUTE)
    get_filename_component(name "${path}" NAME)
    get_filename_component(ext "${path}" LAST_EXT)
    string(TOLOWER "${ext}" ext)
    set(alias "${name}")
    if(ext STREQUAL ".dfm")
      file(STRINGS "${path}" header LIMIT_COUNT 1 REGEX "^[ \t]*(object|inherited|inline)[ \t]")
      string(REGEX MATCH ":[ \t]*([A-Za-z_][A-Za-z0-9_]*)" found "${header}")
      if(NOT found)
        message(FATAL_ERROR "vcl_add_form_resources: ${path} does not start with 'object Name: TClass'")
      endif()
      set(alias "${CMAKE_MATCH_1}.dfm")
    endif()
    set_source_files_properties("${path}" PROPERTIES QT_RESOURCE_ALIAS "${alias}")
    list(APPEND files "${path}")
  endforeach()
  string(MAKE_C_IDENTIFIER "forms_${target}" resource_name)
  qt_add_resources(${target} ${resource_name} PREFIX "/forms" FILES ${files})
endfunction()

function(vcl_copy_beside_executable target)
  cmake_parse_arguments(C "" "" "FILES" ${ARGN})
  foreach(file IN LISTS C_FILES)
    get_filename_component(path "${file}" ABSOLUTE)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${path}" "$<TARGET_FILE_DIR:${target}>"
      VERBATIM)
  endforeach()
endfunction()
