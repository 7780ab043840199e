# Benchmarks (Google Benchmark): every bench/*.cpp file goes into one binary.
find_package(benchmark REQUIRED)

file(GLOB VORLEN_BENCH_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/*.cpp")
if(VORLEN_BENCH_SOURCES)
    add_executable(vorlen-bench ${VORLEN_BENCH_SOURCES})
    vorlen_use_shared_code(vorlen-bench)
    target_link_libraries(vorlen-bench PRIVATE benchmark::benchmark benchmark::benchmark_main)
endif()

# The open editor's message-thread cost (it needs a display: run it under xvfb-run).
add_executable(vorlen-editor-bench "${CMAKE_SOURCE_DIR}/bench/editor/EditorIdleBench.cpp")
vorlen_use_shared_code(vorlen-editor-bench)
target_include_directories(vorlen-editor-bench PRIVATE "${CMAKE_SOURCE_DIR}/tests/support")
target_link_libraries(vorlen-editor-bench PRIVATE benchmark::benchmark)
