include(GoogleTest)

# corvel_add_test(NAME <exe> SOURCES <files...> LIBS <targets...>)
# One executable per test folder keeps a 2-core build parallel; each test
# is registered with ctest individually so one can be run by name.
function(corvel_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  # Cases of a table are named by its name generator, without the raw bytes of the value.
  # Tests find components in the build's registry, where the build registers its
  # own capture filter server (tests that change the registry use one of their own).
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300
    ENVIRONMENT "CORVEL_REGISTRY=${CMAKE_BINARY_DIR}/registry")
endfunction()
