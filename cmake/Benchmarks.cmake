# Benchmarks (Google Benchmark): every bench/*.cpp file goes into one binary.
find_package(benchmark REQUIRED)

file(GLOB VORLEN_BENCH_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/*.cpp")
if(VORLEN_BENCH_SOURCES)
    # The Sample Imprint benchmarks play a prepared imprint made by the tests' fixture.
    add_executable(vorlen-bench ${VORLEN_BENCH_SOURCES} "${CMAKE_SOURCE_DIR}/tests/support/ImprintFixture.cpp")
    vorlen_use_shared_code(vorlen-bench)
    target_include_directories(vorlen-bench PRIVATE "${CMAKE_SOURCE_DIR}/tests/support")
    target_link_libraries(vorlen-bench PRIVATE benchmark::benchmark benchmark::benchmark_main)

    # FFTW is the reference the FFT benchmark measures against, and nothing else links it; without it the
    # benchmark builds and skips that case.
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
        pkg_check_modules(FFTW3 QUIET IMPORTED_TARGET fftw3)
    endif()
    if(FFTW3_FOUND)
        target_link_libraries(vorlen-bench PRIVATE PkgConfig::FFTW3)
        target_compile_definitions(vorlen-bench PRIVATE VORLEN_BENCH_FFTW=1)
    endif()
endif()

# The open editor's message-thread cost (it needs a display: run it under xvfb-run). Its windows on the display
# need the atoms that a window manager would have made (tests/release/VirtualDisplay).
find_package(X11 REQUIRED)
add_executable(vorlen-editor-bench "${CMAKE_SOURCE_DIR}/bench/editor/EditorIdleBench.cpp"
    "${CMAKE_SOURCE_DIR}/tests/release/VirtualDisplay.cpp")
vorlen_use_shared_code(vorlen-editor-bench)
target_include_directories(vorlen-editor-bench PRIVATE "${CMAKE_SOURCE_DIR}/tests/support"
    "${CMAKE_SOURCE_DIR}/tests/release")
target_link_libraries(vorlen-editor-bench PRIVATE benchmark::benchmark X11::X11)
