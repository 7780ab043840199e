/*
 * Looks up embedded files by name and decodes them into images or drawables. Both loaders go
 * through findResource and return an empty result when it finds nothing.
 */
#include "UI/Resources.h"

#include <BinaryData.h>

#include <cstring>

namespace vorlen::ui
{
Resource findResource(const char* fileName) noexcept
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        // The match is exact, including case and extension.
        if (std::strcmp(BinaryData::originalFilenames[i], fileName) != 0)
            continue;

        int size = 0;
        // Both tables share one index; getNamedResource expects the generated identifier, not the
        // file name. The bytes stay owned by the binary, so callers must not free them.
        const char* data = BinaryData::getNamedResource(BinaryData::namedResourceList[i], size);
        return { data, size };
    }
    return {};
}

juce::Image loadImage(const char* fileName)
{
    const auto resource = findResource(fileName);
    if (resource.data == nullptr || resource.size <= 0)
        return {};
    return juce::ImageCache::getFromMemory(resource.data, resource.size);
}

std::unique_ptr<juce::Drawable> loadDrawable(const char* fileName)
{
    const auto resource = findResource(fileName);
    if (resource.data == nullptr || resource.size <= 0)
        return {};
    return juce::Drawable::createFromImageData(resource.data, static_cast<size_t>(resource.size));
}
} // namespace vorlen::ui
