# Unit tests: every tests/*.cpp file goes into one GoogleTest binary that links the shared code, together with the
# helpers in tests/support (signals, rigs, the allocation counter) that the integration tests partly share.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB VORLEN_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/*.cpp")
file(GLOB VORLEN_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/*.cpp")
add_executable(vorlen-tests ${VORLEN_TEST_SOURCES} ${VORLEN_TEST_SUPPORT_SOURCES})
vorlen_use_shared_code(vorlen-tests)
target_include_directories(vorlen-tests PRIVATE "${CMAKE_SOURCE_DIR}/tests/support")
target_link_libraries(vorlen-tests PRIVATE GTest::gtest GTest::gtest_main)
# The allocation counter's replacements of malloc and friends must be the ones libstdc++ and libc call too.
target_link_options(vorlen-tests PRIVATE
    "-Wl,--dynamic-list=${CMAKE_SOURCE_DIR}/tests/support/AllocationCounter.dynlist")
gtest_discover_tests(vorlen-tests DISCOVERY_TIMEOUT 120)

if(VORLEN_BUILD_HOST)
    add_subdirectory(tests/integration)
endif()

# Includes run one way between the source layers.
add_test(NAME SourceLayers COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)

# The editor: its tests need JUCE's message thread and an X display, so ctest runs their binary once under
# xvfb-run (one virtual display for all of them). Screenshots go into the build tree.
find_program(VORLEN_XVFB_RUN xvfb-run REQUIRED)
file(GLOB VORLEN_EDITOR_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/editor/*.cpp")
add_executable(vorlen-editor-tests ${VORLEN_EDITOR_TEST_SOURCES})
vorlen_use_shared_code(vorlen-editor-tests)
target_include_directories(vorlen-editor-tests PRIVATE "${CMAKE_SOURCE_DIR}/tests/editor" "${CMAKE_SOURCE_DIR}/tests/support")
target_compile_definitions(vorlen-editor-tests PRIVATE VORLEN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
target_link_libraries(vorlen-editor-tests PRIVATE GTest::gtest)
# Each user of xvfb-run starts its search for a free display number elsewhere, so that parallel tests do not race
# for the same one.
add_test(NAME EditorTests COMMAND "${VORLEN_XVFB_RUN}" -a -n 140 $<TARGET_FILE:vorlen-editor-tests>)
