include(GoogleTest)

# gravador_add_test(NAME SOURCES src... [LIBS lib...] LABELS label... [LOCK resource] [FIXTURE name] [SERIAL])
# A GoogleTest program run by CTest, one CTest test per test case. Programs that link tests_main get a
# QApplication on Qt's offscreen platform before the first test. LOCK names a resource (a folder beside the
# executable, say) that the program's tests must not use at the same time. FIXTURE names a CTest fixture
# (FIXTURES_SETUP of another test) that every test case needs first. SERIAL runs each test case alone,
# for tests whose subject is timing under a machine's own load (a process killed at random moments).
function(gravador_add_test name)
  cmake_parse_arguments(T "SERIAL" "LOCK;FIXTURE" "SOURCES;LIBS;LABELS" ${ARGN})
  # Every test has a label, so that `ctest -L <area>` finds it.
  if(NOT T_LABELS)
    message(FATAL_ERROR "gravador_add_test(${name}): no LABELS")
  endif()
  # Every test gets the environment; a property with no value (no lock, no fixture) is left out, or the
  # properties after it would be read as its value.
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(T_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_FIXTURE)
    list(APPEND properties FIXTURES_REQUIRED ${T_FIXTURE})
  endif()
  if(T_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tests_main GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
  # The labels go on once the tests are known, from a file CTest reads after the discovered list: given to
  # the discovery, a second label would be read as a property's name and what follows it (the lock, the
  # fixture) as its value, and be lost.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file}
    "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()
