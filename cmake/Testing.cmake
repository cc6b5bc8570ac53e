include(GoogleTest)

# gravador_add_test(NAME SOURCES src... [LIBS lib...] [LABELS label...])
# A GoogleTest program run by CTest. Programs that link tests_main get a QApplication on Qt's offscreen
# platform before the first test.
function(gravador_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tests_main GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
