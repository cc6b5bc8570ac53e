include(GoogleTest)

# gravador_add_test(NAME SOURCES src... [LIBS lib...] [LABELS label...] [LOCK resource])
# A GoogleTest program run by CTest, one CTest test per test case. Programs that link tests_main get a
# QApplication on Qt's offscreen platform before the first test. LOCK names a resource (a folder beside the
# executable, say) that the program's tests must not use at the same time.
function(gravador_add_test name)
  cmake_parse_arguments(T "" "LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  set(lock)
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tests_main GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" ${lock}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
