# The engines: a plain C++ static library without JUCE (the time-domain and spectral engines, the engine core, the
# buffer engine, motion, MIDI note state, parameters and the numeric and sample helpers). It is built first; the
# plug-in, the tests and the benchmarks link it. JUCE's headers are not on its include path, so a JUCE include
# in an engine file fails to compile.

file(GLOB_RECURSE VORLEN_ENGINE_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/Source/Imprint/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/Imprint/*.h"
    "${CMAKE_SOURCE_DIR}/Source/Rebuild/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/Rebuild/*.h"
    "${CMAKE_SOURCE_DIR}/Source/Spectral/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/Spectral/*.h"
    "${CMAKE_SOURCE_DIR}/Source/V5/Dsp/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/V5/Dsp/*.h"
    "${CMAKE_SOURCE_DIR}/Source/V5/Parameters/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/V5/Parameters/*.h"
    "${CMAKE_SOURCE_DIR}/Source/V5/Motion/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/V5/Motion/*.h"
    "${CMAKE_SOURCE_DIR}/Source/V5/Transport/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/V5/Transport/*.h"
    "${CMAKE_SOURCE_DIR}/Source/V5/Engine/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/V5/Engine/*.h"
    "${CMAKE_SOURCE_DIR}/Source/V5/Exchange/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/V5/Exchange/*.h"
    "${CMAKE_SOURCE_DIR}/Source/V5/Session/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/V5/Session/*.h"
    "${CMAKE_SOURCE_DIR}/Source/V5/Metering/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/V5/Metering/*.h"
    "${CMAKE_SOURCE_DIR}/Source/V5/State/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/V5/State/*.h"
    "${CMAKE_SOURCE_DIR}/Source/V5/Perform/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/V5/Perform/*.h")
# The JUCE side of reference loading belongs to the plug-in.
list(FILTER VORLEN_ENGINE_SOURCES EXCLUDE REGEX "/Source/Imprint/Loading/")

add_library(VorlenEngine STATIC ${VORLEN_ENGINE_SOURCES})
target_include_directories(VorlenEngine PUBLIC "${CMAKE_SOURCE_DIR}/Source")
# Position-independent and hidden: the engine ends up inside the plug-in's shared module, which exports none of it, so
# that two builds of the plug-in loaded in one host cannot bind to each other's code.
set_target_properties(VorlenEngine PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
# No multiply-add is fused: the AVX2 copies of the hot functions (VORLEN_CPU_CLONES) then give the baseline copies'
# bits, so a session renders the same on every processor (the CpuCopies test compares them, cmake/Tests.cmake).
target_compile_options(VorlenEngine PRIVATE -ffp-contract=off)
target_link_libraries(VorlenEngine
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# GCC's straight-line vectoriser packs the real and imaginary parts of the spectral solver's complex arithmetic into
# vectors through the stack, a store-forwarding stall on every element; the solver's own vector code needs none of it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    file(GLOB VORLEN_SPECTRAL_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Source/Spectral/*.cpp")
    set_source_files_properties(${VORLEN_SPECTRAL_SOURCES} PROPERTIES COMPILE_OPTIONS "-fno-tree-slp-vectorize")
endif()

# The morph's per-bin passes take square roots of whole spectra; with no errno to set for them, they run two bins at
# a time. Nothing of ours reads errno.
set_source_files_properties("${CMAKE_SOURCE_DIR}/Source/Imprint/ImprintMorph.cpp" PROPERTIES COMPILE_OPTIONS
    "-fno-math-errno;-fno-trapping-math")
