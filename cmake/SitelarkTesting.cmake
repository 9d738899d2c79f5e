# One-line helpers for the project's tests.
find_package(GTest REQUIRED)
include(GoogleTest)

# sitelark_add_gtest(<name> LABEL <label> SOURCES <files...> LIBS <targets...>)
# Builds a GoogleTest executable and registers each of its cases with ctest.
function(sitelark_add_gtest name)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main
        sitelark::options)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 300)
endfunction()

# sitelark_add_qttest(<name> SOURCES <files...> LIBS <targets...>)
# Builds a Qt Test executable that runs on the offscreen platform with warnings made fatal.
function(sitelark_add_qttest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test sitelark::options)
    set(runtime_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}-runtime)
    file(MAKE_DIRECTORY ${runtime_dir})
    file(CHMOD ${runtime_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        LABELS app
        TIMEOUT 300
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FATAL_WARNINGS=1;XDG_RUNTIME_DIR=${runtime_dir}")
endfunction()
