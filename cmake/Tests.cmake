# Unit tests, in two GoogleTest binaries. The tests of the engine library (tests/engine/*.cpp) go into
# vorlen-engine-tests, which links VorlenEngine alone: JUCE is on neither its include path nor its link line, so a
# JUCE include there fails to compile, as it does in the library. The tests of the layers that see JUCE (tests/*.cpp)
# go into vorlen-tests, which links the shared code. Both take the helpers in tests/support (signals, rigs, the
# allocation counter) that the integration tests partly share; those without JUCE build once, for both.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB VORLEN_ENGINE_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/engine/*.cpp")
file(GLOB VORLEN_JUCE_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/*.cpp")
set(VORLEN_TEST_SOURCES ${VORLEN_ENGINE_TEST_SOURCES} ${VORLEN_JUCE_TEST_SOURCES})

# The helpers that read or write through JUCE; the others go into vorlen-test-support.
set(VORLEN_JUCE_TEST_SUPPORT_SOURCES
    "${CMAKE_SOURCE_DIR}/tests/support/OggPages.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/ReferenceFiles.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/SupportProbe.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/WavDecoding.cpp")
file(GLOB VORLEN_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/*.cpp")
list(REMOVE_ITEM VORLEN_TEST_SUPPORT_SOURCES ${VORLEN_JUCE_TEST_SUPPORT_SOURCES})
add_library(vorlen-test-support OBJECT ${VORLEN_TEST_SUPPORT_SOURCES})
target_include_directories(vorlen-test-support PUBLIC "${CMAKE_SOURCE_DIR}/tests/support")
target_link_libraries(vorlen-test-support PUBLIC VorlenEngine GTest::gtest)

# The allocation counter's replacements of malloc and friends must be the ones libstdc++ and libc call too.
function(vorlen_count_allocations target)
    target_link_options(${target} PRIVATE
        "-Wl,--dynamic-list=${CMAKE_SOURCE_DIR}/tests/support/AllocationCounter.dynlist")
endfunction()

add_executable(vorlen-engine-tests ${VORLEN_ENGINE_TEST_SOURCES})
target_link_libraries(vorlen-engine-tests PRIVATE vorlen-test-support VorlenEngine GTest::gtest GTest::gtest_main)
vorlen_count_allocations(vorlen-engine-tests)
gtest_discover_tests(vorlen-engine-tests DISCOVERY_TIMEOUT 120)

function(vorlen_add_unit_tests target)
    add_executable(${target} ${ARGN} ${VORLEN_JUCE_TEST_SUPPORT_SOURCES})
    vorlen_use_shared_code(${target})
    target_link_libraries(${target} PRIVATE vorlen-test-support GTest::gtest GTest::gtest_main)
    vorlen_count_allocations(${target})
endfunction()

vorlen_add_unit_tests(vorlen-tests ${VORLEN_JUCE_TEST_SOURCES})
gtest_discover_tests(vorlen-tests DISCOVERY_TIMEOUT 120)

# The tests that cross threads, under ThreadSanitizer: a suite whose tests start threads, or share the session, the
# exchanges or the processor with another thread, ends its name in Threads. A thread sanitizer build
# (-DVORLEN_SANITIZE=thread) builds the files that hold such suites into vorlen-thread-tests, whose tests ctest
# labels "threads" (scripts/test-threads.sh). The first report fails the test.
if(VORLEN_SANITIZE STREQUAL "thread")
    set(VORLEN_THREAD_TEST_SOURCES "")
    foreach(source IN LISTS VORLEN_TEST_SOURCES)
        file(STRINGS "${source}" suites REGEX "^(TYPED_)?TEST(_F|_P)?\\([A-Za-z0-9]*Threads,")
        if(suites)
            list(APPEND VORLEN_THREAD_TEST_SOURCES "${source}")
        endif()
    endforeach()
    # A suite named so or renamed in an existing file takes its file in or out at the next build.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORLEN_TEST_SOURCES})

    vorlen_add_unit_tests(vorlen-thread-tests ${VORLEN_THREAD_TEST_SOURCES})
    gtest_discover_tests(vorlen-thread-tests TEST_PREFIX "tsan." TEST_FILTER "*Threads.*" DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS threads ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1")
endif()

# The processor-specific copies give the baseline copies' bits (Source/V5/Dsp/CpuClones.h). The engine files that
# include CpuClones.h compile a second time, with VorlenEngine's options and VORLEN_BASELINE_ONLY, into
# vorlen-engine-baseline; the rest of the engine is the same code either way. tests/copies/CpuCopiesProbe.cpp runs
# every copied function over fixed inputs and prints a digest per scenario; it links once with the engine library and
# once with the baseline objects ahead of it, and the CpuCopies test compares the two listings. Only GCC on x86-64
# outside a sanitizer build makes the copies.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$" AND NOT VORLEN_SANITIZE)
    set(VORLEN_COPIED_SOURCES "")
    foreach(source IN LISTS VORLEN_ENGINE_SOURCES)
        file(STRINGS "${source}" includes REGEX "^#include \"V5/Dsp/CpuClones.h\"")
        if(includes AND source MATCHES "\\.cpp$")
            list(APPEND VORLEN_COPIED_SOURCES "${source}")
        elseif(includes)
            # A header's inline code would compile differently in every file that includes it.
            message(FATAL_ERROR "${source} includes CpuClones.h: mark functions in .cpp files only")
        endif()
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORLEN_ENGINE_SOURCES})

    add_library(vorlen-engine-baseline OBJECT ${VORLEN_COPIED_SOURCES})
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FEATURES INCLUDE_DIRECTORIES LINK_LIBRARIES
            POSITION_INDEPENDENT_CODE CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
        get_target_property(value VorlenEngine ${property})
        if(NOT value STREQUAL "value-NOTFOUND")
            set_property(TARGET vorlen-engine-baseline PROPERTY ${property} "${value}")
        endif()
    endforeach()
    target_compile_definitions(vorlen-engine-baseline PRIVATE VORLEN_BASELINE_ONLY=1)

    add_library(vorlen-copies-probe-objects OBJECT
        "${CMAKE_SOURCE_DIR}/tests/copies/CpuCopiesProbe.cpp"
        "${CMAKE_SOURCE_DIR}/tests/support/EngineRig.cpp"
        "${CMAKE_SOURCE_DIR}/tests/support/ImprintFixture.cpp")
    target_include_directories(vorlen-copies-probe-objects PRIVATE "${CMAKE_SOURCE_DIR}/tests/support")
    target_link_libraries(vorlen-copies-probe-objects PRIVATE VorlenEngine)
    add_executable(vorlen-copies-probe $<TARGET_OBJECTS:vorlen-copies-probe-objects>)
    target_link_libraries(vorlen-copies-probe PRIVATE VorlenEngine)
    # The baseline objects come first on the link line, so the archive's own copies of those files are never taken.
    add_executable(vorlen-copies-probe-baseline $<TARGET_OBJECTS:vorlen-copies-probe-objects>)
    target_link_libraries(vorlen-copies-probe-baseline PRIVATE vorlen-engine-baseline VorlenEngine)

    add_test(NAME CpuCopies COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPROBE=$<TARGET_FILE:vorlen-copies-probe>
        -DBASELINE_PROBE=$<TARGET_FILE:vorlen-copies-probe-baseline> -P ${CMAKE_SOURCE_DIR}/cmake/CheckCpuCopies.cmake)
    set_tests_properties(CpuCopies PROPERTIES SKIP_REGULAR_EXPRESSION "CpuCopies skipped")
endif()

if(VORLEN_BUILD_HOST)
    add_subdirectory(tests/integration)

    # A mutation test under AddressSanitizer and UndefinedBehaviourSanitizer: the test and the code it feeds compile
    # with the sanitized host library's flags, and ctest names its tests sanitized.* and gives each TIMEOUT seconds.
    function(vorlen_add_mutation_tests target)
        cmake_parse_arguments(PARSE_ARGV 1 MUTATION "" "TIMEOUT" "SOURCES")
        add_executable(${target} ${MUTATION_SOURCES})
        vorlen_use_host_library(${target} vorlen-host-library-sanitized)
        target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/Source" "${CMAKE_SOURCE_DIR}/tests/support")
        target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main)
        gtest_discover_tests(${target} TEST_PREFIX "sanitized." DISCOVERY_TIMEOUT 60
            PROPERTIES TIMEOUT ${MUTATION_TIMEOUT})
    endfunction()

    # The reference loader's mutation tests: the loader, the WAV validator, the source stream, the Vorbis header check
    # and their test helpers, which also brings the framework's readers instrumented: JUCE's WAV and AIFF readers, and
    # its FLAC and Ogg Vorbis readers over Debian's libFLAC and libvorbis. MP3 references go through Mpg123Reader,
    # instrumented here, over Debian's libmpg123; lame makes their seeds.
    vorlen_add_mutation_tests(vorlen-reference-mutation-tests TIMEOUT 300 SOURCES
        "${CMAKE_SOURCE_DIR}/tests/sanitized/WavValidatorMutation.cpp"
        "${CMAKE_SOURCE_DIR}/tests/sanitized/Mp3Mutation.cpp"
        "${CMAKE_SOURCE_DIR}/tests/sanitized/FormatMutation.cpp"
        "${CMAKE_SOURCE_DIR}/tests/support/WavBuilder.cpp"
        "${CMAKE_SOURCE_DIR}/tests/support/WavDecoding.cpp"
        "${CMAKE_SOURCE_DIR}/tests/support/LameEncoder.cpp"
        "${CMAKE_SOURCE_DIR}/tests/support/ReferenceFiles.cpp"
        "${CMAKE_SOURCE_DIR}/tests/support/OggPages.cpp"
        "${CMAKE_SOURCE_DIR}/Source/Imprint/WavValidation.cpp"
        "${CMAKE_SOURCE_DIR}/Source/Imprint/VorbisHeaders.cpp"
        "${CMAKE_SOURCE_DIR}/Source/Imprint/ReferenceAudio.cpp"
        "${CMAKE_SOURCE_DIR}/Source/Imprint/Loading/WavSourceStream.cpp"
        "${CMAKE_SOURCE_DIR}/Source/Imprint/Loading/Mpg123Reader.cpp"
        "${CMAKE_SOURCE_DIR}/Source/Imprint/Loading/ReferenceFile.cpp")
    target_link_libraries(vorlen-reference-mutation-tests PRIVATE PkgConfig::VORLEN_MPG123 PkgConfig::VORLEN_CODECS)

    # The mutation test of whole VST3 component states: the state reader, its checks, the references' rules and the
    # processor's bound on the VST3 wrapper's size; the rest of the session code comes uninstrumented from the engine
    # library. Some 50,000 mutants take about half a minute alone; a machine busy with other tests may take several
    # times that.
    vorlen_add_mutation_tests(vorlen-state-mutation-tests TIMEOUT 600 SOURCES
        "${CMAKE_SOURCE_DIR}/tests/sanitized/StateStreamMutation.cpp"
        "${CMAKE_SOURCE_DIR}/tests/support/StateChunkBuilder.cpp"
        "${CMAKE_SOURCE_DIR}/Source/V5/State/StateChunk.cpp"
        "${CMAKE_SOURCE_DIR}/Source/V5/State/StateChecks.cpp"
        "${CMAKE_SOURCE_DIR}/Source/Imprint/ReferenceAudio.cpp"
        "${CMAKE_SOURCE_DIR}/Source/V5/Plugin/WrapperState.cpp")
endif()

# Includes run one way between the source layers.
add_test(NAME SourceLayers COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake)

# No algorithm or motion-shape code is compared with a number outside its table's folder; the fixture holds one of
# each kind of slip, and the check must find exactly those.
add_test(NAME SlotLiterals COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckSlotLiterals.cmake)
add_test(NAME SlotLiteralsFindSlips COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}/tests/checks/SlotLiterals
    -P ${CMAKE_SOURCE_DIR}/cmake/CheckSlotLiterals.cmake)
set_tests_properties(SlotLiteralsFindSlips PROPERTIES PASS_REGULAR_EXPRESSION
    "Editor/Faces.cpp:4: .*Editor/Faces.cpp:6: .*Editor/Faces.cpp:8: .*Editor/Faces.cpp:10: .*Editor/Faces.cpp:17: .*V5/Session/Recipes.cpp:4: .* 6 comparisons of a code")

# The sources read as `.clang-format` lays them out, with the pinned clang-format.
find_program(VORLEN_CLANG_FORMAT NAMES clang-format-14)
add_test(NAME FormatCheck COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DCLANG_FORMAT=${VORLEN_CLANG_FORMAT}
    -P ${CMAKE_SOURCE_DIR}/cmake/CheckFormat.cmake)
add_test(NAME FormatCheckFindsDifferences COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}/tests/checks/Format
    -DCLANG_FORMAT=${VORLEN_CLANG_FORMAT} -P ${CMAKE_SOURCE_DIR}/cmake/CheckFormat.cmake)
set_tests_properties(FormatCheckFindsDifferences PROPERTIES PASS_REGULAR_EXPRESSION
    "1 files differ from .clang-format:.*Source/Unformatted.cpp")

# The plug-in's module exports the VST3 entry points alone.
add_test(NAME PluginExports COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:Vorlen_VST3>
    -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)

# The editor: its tests need JUCE's message thread and an X display, so ctest runs their binary once under
# xvfb-run (one virtual display for all of them). Screenshots go into the build tree.
find_program(VORLEN_XVFB_RUN xvfb-run REQUIRED)
file(GLOB VORLEN_EDITOR_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/editor/*.cpp")
# Reference files for the chooser and drop tests come from the WAV builder; overlays that move the keyboard focus
# open windows, for which the virtual display gets the atoms of a window manager.
find_package(X11 REQUIRED)
add_executable(vorlen-editor-tests ${VORLEN_EDITOR_TEST_SOURCES}
    "${CMAKE_SOURCE_DIR}/tests/support/WavBuilder.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/ReferenceFiles.cpp"
    "${CMAKE_SOURCE_DIR}/tests/release/VirtualDisplay.cpp")
vorlen_use_shared_code(vorlen-editor-tests)
target_include_directories(vorlen-editor-tests PRIVATE
    "${CMAKE_SOURCE_DIR}/tests/editor" "${CMAKE_SOURCE_DIR}/tests/support" "${CMAKE_SOURCE_DIR}/tests/release")
target_compile_definitions(vorlen-editor-tests PRIVATE VORLEN_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
target_link_libraries(vorlen-editor-tests PRIVATE GTest::gtest X11::X11)
# Each user of xvfb-run starts its search for a free display number elsewhere, so that parallel tests do not race
# for the same one.
add_test(NAME EditorTests COMMAND "${VORLEN_XVFB_RUN}" -a -n 140 $<TARGET_FILE:vorlen-editor-tests>)

# The support reminder in a process of its own: the tests start this probe, often twice at once, against a
# temporary home folder, so two processes share the reminder's files as two hosts would.
add_executable(vorlen-support-probe
    "${CMAKE_SOURCE_DIR}/tests/release/SupportProbe.cpp"
    "${CMAKE_SOURCE_DIR}/tests/release/VirtualDisplay.cpp")
vorlen_use_shared_code(vorlen-support-probe)
target_include_directories(vorlen-support-probe PRIVATE "${CMAKE_SOURCE_DIR}/tests/support")
target_link_libraries(vorlen-support-probe PRIVATE X11::X11)
foreach(target vorlen-tests vorlen-thread-tests)
    if(TARGET ${target})
        target_compile_definitions(${target} PRIVATE VORLEN_SUPPORT_PROBE_PATH="$<TARGET_FILE:vorlen-support-probe>")
        add_dependencies(${target} vorlen-support-probe)
    endif()
endforeach()

# The about panel's and the reminder's tests that need a display (windows on screen, the clipboard): one binary
# run as a whole under a virtual X server.
add_executable(vorlen-display-tests
    "${CMAKE_SOURCE_DIR}/tests/release/OnScreen.cpp"
    "${CMAKE_SOURCE_DIR}/tests/release/VirtualDisplay.cpp"
    "${CMAKE_SOURCE_DIR}/tests/support/SupportProbe.cpp")
vorlen_use_shared_code(vorlen-display-tests)
target_include_directories(vorlen-display-tests PRIVATE "${CMAKE_SOURCE_DIR}/tests/support")
target_compile_definitions(vorlen-display-tests PRIVATE
    VORLEN_SUPPORT_PROBE_PATH="$<TARGET_FILE:vorlen-support-probe>")
target_link_libraries(vorlen-display-tests PRIVATE GTest::gtest GTest::gtest_main X11::X11)
add_dependencies(vorlen-display-tests vorlen-support-probe)
add_test(NAME DisplayTests
    COMMAND ${VORLEN_XVFB_RUN} -a -n 160 -s "-screen 0 1280x1024x24" $<TARGET_FILE:vorlen-display-tests>)
