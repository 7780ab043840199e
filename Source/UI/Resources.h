#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vorlen::ui
{
// The images and logos embedded in the module, found by their file name ("big_knob.png") in the generated
// resource table. Message thread.
struct Resource
{
    const char* data = nullptr; // null when the table has no such file
    int size = 0;               // bytes
};

[[nodiscard]] Resource findResource(const char* fileName) noexcept;

// Decoded once per process through the image cache; an invalid image when the resource is missing or broken.
[[nodiscard]] juce::Image loadImage(const char* fileName);

// A drawable from an embedded SVG; null when it is missing or does not parse.
[[nodiscard]] std::unique_ptr<juce::Drawable> loadDrawable(const char* fileName);
} // namespace vorlen::ui
