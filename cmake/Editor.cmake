# The editor: Source/Editor (vorlen::v5) and Source/UI (vorlen::ui) compile into the plug-in's shared code,
# together with two binary-data libraries: the images and logos that tools/vorlen-artwork draws at build time,
# and the bundled interface font. Nothing is downloaded.

find_package(PNG REQUIRED)
add_executable(vorlen-artwork "${CMAKE_SOURCE_DIR}/tools/vorlen-artwork/Main.cpp")
target_link_libraries(vorlen-artwork PRIVATE PNG::PNG)
target_compile_features(vorlen-artwork PRIVATE cxx_std_20)

# The resource table keeps this order: the drawing code looks resources up by name, tests by position.
set(VORLEN_ARTWORK_DIR "${CMAKE_BINARY_DIR}/artwork")
set(VORLEN_ARTWORK_FILES
    big_knob.png small_knob.png fader_horizontal.png big_button.png switch_small.png fader_scale_white.png
    led_on.png led_off.png Logo_WhiteOrange_TEXT.svg Logo_ONLY_WhiteOrange.svg)
list(TRANSFORM VORLEN_ARTWORK_FILES PREPEND "${VORLEN_ARTWORK_DIR}/" OUTPUT_VARIABLE VORLEN_ARTWORK_PATHS)

# juce_add_binary_data wants its inputs to exist when CMake configures: empty stand-ins exist from then on, and the
# generator, built first, overwrites them before the resources are encoded.
file(MAKE_DIRECTORY "${VORLEN_ARTWORK_DIR}")
foreach(path IN LISTS VORLEN_ARTWORK_PATHS)
    if(NOT EXISTS "${path}")
        file(TOUCH "${path}")
    endif()
endforeach()
add_custom_command(OUTPUT ${VORLEN_ARTWORK_PATHS}
    COMMAND vorlen-artwork "${VORLEN_ARTWORK_DIR}"
    DEPENDS vorlen-artwork
    COMMENT "Drawing the editor's filmstrips and logos"
    VERBATIM)

juce_add_binary_data(VorlenImages NAMESPACE BinaryData HEADER_NAME BinaryData.h SOURCES ${VORLEN_ARTWORK_PATHS})
# JUCE's encoder runs only when its file list changes; it must also run when the artwork does.
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_VorlenImages/JuceLibraryCode/BinaryData1.cpp"
    APPEND DEPENDS ${VORLEN_ARTWORK_PATHS})

# The interface font: Open Sans from Debian's fonts-open-sans (scripts/install-deps.sh), in place of the
# system font the design names.
find_file(VORLEN_FONT_REGULAR OpenSans-Regular.ttf PATHS /usr/share/fonts/truetype/open-sans REQUIRED NO_DEFAULT_PATH)
find_file(VORLEN_FONT_BOLD OpenSans-Bold.ttf PATHS /usr/share/fonts/truetype/open-sans REQUIRED NO_DEFAULT_PATH)
juce_add_binary_data(VorlenFonts NAMESPACE FontData HEADER_NAME FontData.h
    SOURCES "${VORLEN_FONT_REGULAR}" "${VORLEN_FONT_BOLD}")

# Inside the plug-in's module and hidden there, as the engine is.
foreach(target VorlenImages VorlenFonts)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endforeach()

file(GLOB_RECURSE VORLEN_EDITOR_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/Source/Editor/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/Editor/*.h"
    "${CMAKE_SOURCE_DIR}/Source/UI/*.cpp"
    "${CMAKE_SOURCE_DIR}/Source/UI/*.h")
target_sources(Vorlen PRIVATE ${VORLEN_EDITOR_SOURCES})
target_link_libraries(Vorlen PRIVATE VorlenImages VorlenFonts)
