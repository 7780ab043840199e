# The plug-in: one shared-code static library (target Vorlen) that the VST3 wrapper,
# the unit tests and the benchmarks all link, so JUCE compiles once for them. It holds the
# processor layer (Source/V5/Plugin), the JUCE side of reference loading (Source/Imprint/Loading) and the
# about and support panel (Source/Release) on top of the engine library.

find_package(PkgConfig REQUIRED)
# Debian's JUCE ships no FLAC or Ogg Vorbis sources: the readers use the system libraries.
pkg_check_modules(VORLEN_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)
# The MP3 decoder. JUCE's own (JUCE_USE_MP3AUDIOFORMAT) stays out of the build: it miscounts the frames of MP3 files
# below 32 kHz and writes past its buffers on crafted ones.
pkg_check_modules(VORLEN_MPG123 REQUIRED IMPORTED_TARGET libmpg123)

juce_add_plugin(Vorlen
    PRODUCT_NAME "Vorlen"
    COMPANY_NAME "PELMORQUIST"
    VERSION 1.0.0
    PLUGIN_MANUFACTURER_CODE Qzor
    PLUGIN_CODE Kdw5
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx Other
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB_RECURSE VORLEN_PLUGIN_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/Source/V5/Plugin/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/V5/Plugin/*.h"
    "${CMAKE_SOURCE_DIR}/Source/Imprint/Loading/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/Imprint/Loading/*.h"
    "${CMAKE_SOURCE_DIR}/Source/Release/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/Release/*.h")
target_sources(Vorlen PRIVATE ${VORLEN_PLUGIN_SOURCES})
target_include_directories(Vorlen PRIVATE "${CMAKE_SOURCE_DIR}/Source")

target_compile_definitions(Vorlen
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        # VST3 carries pitch bend and controllers only as parameter changes through the controller's
        # MIDI mapping: the wrapper's MIDI CC parameters turn them back into MIDI for the processor.
        # A host sees them as parameters it cannot automate, after the 68 of the table.
        JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_USE_FLAC=1
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_USE_OGGVORBIS=1
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1)

target_link_libraries(Vorlen
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_gui_basics
        juce::juce_dsp
        PkgConfig::VORLEN_CODECS
        PkgConfig::VORLEN_MPG123
    PUBLIC
        VorlenEngine
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# The module exports the VST3 entry points alone. JUCE compiles the shared code and the wrapper with hidden visibility
# (the engine, image and font libraries are hidden too); the version script hides the rest.
set(VORLEN_PLUGIN_EXPORTS "${CMAKE_SOURCE_DIR}/cmake/PluginExports.map")
target_link_options(Vorlen_VST3 PRIVATE "LINKER:--version-script=${VORLEN_PLUGIN_EXPORTS}")
set_property(TARGET Vorlen_VST3 APPEND PROPERTY LINK_DEPENDS "${VORLEN_PLUGIN_EXPORTS}")

# Consumers of the shared code (tests, benchmarks) see the same headers and definitions
# as the plug-in itself, without compiling the JUCE modules again.
function(vorlen_use_shared_code target)
    target_link_libraries(${target} PRIVATE Vorlen)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:Vorlen,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:Vorlen,COMPILE_DEFINITIONS>)
endfunction()
