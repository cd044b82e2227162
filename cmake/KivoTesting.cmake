# In the sanitizer build, LeakSanitizer leaves out the leaks of third-party libraries that the
# suppressions file names, in the tests and in the programs they start.
if(KIVO_SANITIZE)
    set(KIVO_SANITIZER_ENVIRONMENT
        "LSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan-suppressions.txt:print_suppressions=0")
    set(KIVO_SANITIZER_TEST_PROPERTIES ENVIRONMENT_MODIFICATION "${KIVO_SANITIZER_ENVIRONMENT}")
endif()

# Every test fails once it has run this long, with its output so far, so that a stuck test ends
# in minutes instead of holding the whole run. The sanitizers make everything several times
# slower. Tests that need longer are named with kivo_allow_test_time.
set(KIVO_TEST_TIMEOUT 300)
if(KIVO_SANITIZE)
    set(KIVO_TEST_TIMEOUT 900)
endif()

# kivo_allow_test_time(<seconds> <test>...)
# Gives the named tests of the calling folder (with their "<library>." prefix) <seconds> instead
# of the default, and as many times more under the sanitizers; each is told its time in the
# environment variable KIVO_TEST_TIMEOUT (seconds), so that it can wait as long as that allows.
# Call it after the tests are added: the discovered tests exist only when ctest reads the folder,
# so the time is set from a file that ctest reads after them.
function(kivo_allow_test_time seconds)
    if(KIVO_SANITIZE)
        math(EXPR seconds "${seconds} * 3")
    endif()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/kivo_test_times_${seconds}.cmake)
    set(names "")
    foreach(test IN LISTS ARGN)
        string(APPEND names " [==[${test}]==]")
    endforeach()
    set(environment ${KIVO_SANITIZER_ENVIRONMENT} "KIVO_TEST_TIMEOUT=set:${seconds}")
    file(WRITE ${file} "set_tests_properties(${names} PROPERTIES TIMEOUT ${seconds} "
                       "ENVIRONMENT_MODIFICATION [==[${environment}]==])\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# kivo_add_tests(<library> [LIBRARIES extra...])
# Builds one test program per tests/<name>_test.cpp of the calling folder, linked with the
# folder's library, and registers its cases with ctest under "<library>.".
function(kivo_add_tests library)
    cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
    file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
    file(GLOB support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
    # The folders tests read, as macros in a forced header rather than on the command line:
    # the compiler cache then shares every test object that does not use them between
    # checkouts in different folders.
    set(paths_header ${CMAKE_CURRENT_BINARY_DIR}/kivo_test_paths.h)
    file(CONFIGURE OUTPUT ${paths_header} CONTENT [[
#pragma once
#define KIVO_SOURCE_DIR "@CMAKE_SOURCE_DIR@"
#define KIVO_FIXTURES_DIR "@CMAKE_SOURCE_DIR@/../shared/fixtures"
#define KIVO_TEST_DATA_DIR "@CMAKE_CURRENT_SOURCE_DIR@/tests/data"
]] @ONLY)
    foreach(source IN LISTS test_sources)
        get_filename_component(name ${source} NAME_WE)
        set(target ${library}_${name})
        add_executable(${target} ${source} ${support_sources})
        target_link_libraries(${target} PRIVATE ${library} ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main)
        target_compile_options(${target} PRIVATE -include ${paths_header})
        gtest_discover_tests(${target} TEST_PREFIX "${library}." DISCOVERY_TIMEOUT 60
            PROPERTIES TIMEOUT ${KIVO_TEST_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                ${KIVO_SANITIZER_TEST_PROPERTIES})
    endforeach()
endfunction()
