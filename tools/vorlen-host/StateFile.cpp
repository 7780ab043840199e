#include "StateFile.h"

#include "Arguments.h"
#include "InputFile.h"
#include "OutputFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

namespace vorlen::v5::host
{
namespace
{
// Far above any state the plug-in writes; the plug-in's wrapper refuses component states of 100 MB or more.
constexpr std::uint64_t maxStateFileBytes = std::uint64_t { 64 } << 20;

// JUCE's binary XML wrapper: this magic number, the text length, then the UTF-8 text.
constexpr std::uint32_t xmlMagic = 0x21324356;
constexpr std::size_t wrapperHeaderBytes = 8;

constexpr std::string_view rootName = "VST3PluginState";
constexpr std::array<std::string_view, 2> blockNames { "IComponent", "IEditController" };

// JUCE's base64 alphabet, which MemoryBlock::toBase64Encoding writes after "LENGTH.".
constexpr std::string_view base64Alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
// Nine digits hold any length the file limit allows, and the sum that reads them cannot overflow.
constexpr std::size_t maxLengthDigits = 9;

// A left-to-right scanner over the document text; it never recurses and accepts only the flat shape
// JUCE writes for a hosted VST3 state.
class StateScanner
{
public:
    StateScanner(std::string_view documentText, const InputFile& inputFile) : text(documentText), file(inputFile) {}

    std::array<std::optional<std::string_view>, blockNames.size()> scan()
    {
        std::array<std::optional<std::string_view>, blockNames.size()> blocks;

        skipSpace();

        if (take("<?xml"))
        {
            const auto close = text.find("?>", position);

            if (close == std::string_view::npos)
                file.reject("unterminated XML declaration");

            position = close + 2;
            skipSpace();
        }

        expect("<");
        expect(rootName);

        if (! take("/>"))
        {
            expect(">");

            for (skipSpace(); ! take("</"); skipSpace())
            {
                expect("<");
                const auto index = blockName();

                if (blocks[index].has_value())
                    file.reject("two " + juce::String(std::string(blockNames[index])) + " elements");

                expect(">");
                blocks[index] = base64Block();
                expect("</");
                expect(blockNames[index]);
                expect(">");
            }

            expect(rootName);
            expect(">");
        }

        skipSpace();

        if (position != text.size())
            file.reject("text after the " + juce::String(std::string(rootName)) + " element");

        return blocks;
    }

private:
    void skipSpace()
    {
        while (position < text.size()
               && (text[position] == ' ' || text[position] == '\t' || text[position] == '\r' || text[position] == '\n'))
            ++position;
    }

    bool take(std::string_view word)
    {
        if (text.substr(position, word.size()) != word)
            return false;

        position += word.size();
        return true;
    }

    void expect(std::string_view word)
    {
        if (! take(word))
            file.reject("expected '" + juce::String(std::string(word)) + "' at byte "
                        + juce::String(static_cast<juce::int64>(position + wrapperHeaderBytes)));
    }

    std::size_t blockName()
    {
        for (std::size_t i = 0; i < blockNames.size(); ++i)
            if (take(blockNames[i]))
                return i;

        file.reject("an element other than IComponent or IEditController at byte "
                    + juce::String(static_cast<juce::int64>(position + wrapperHeaderBytes)));
    }

    // "LENGTH.CHARS", where CHARS carries exactly LENGTH bytes at six bits a character: a declared length
    // the text cannot hold is refused before anything is allocated for it.
    std::string_view base64Block()
    {
        const auto start = position;
        std::uint64_t declaredBytes = 0;
        std::size_t digits = 0;

        for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position, ++digits)
            declaredBytes = declaredBytes * 10 + static_cast<std::uint64_t>(text[position] - '0');

        if (digits == 0)
            file.reject("a block without a length");
        if (digits > maxLengthDigits)
            file.reject("a block declaring a length of more than " + juce::String(maxLengthDigits) + " digits");

        expect(".");
        const auto first = position;

        while (position < text.size() && base64Alphabet.find(text[position]) != std::string_view::npos)
            ++position;

        const auto characters = static_cast<std::uint64_t>(position - first);

        if (characters != (declaredBytes * 8 + 5) / 6)
            file.reject("a block declaring " + juce::String(static_cast<juce::int64>(declaredBytes)) + " bytes in "
                        + juce::String(static_cast<juce::int64>(characters)) + " characters");

        return text.substr(start, position - start);
    }

    std::string_view text;
    const InputFile& file;
    std::size_t position = 0;
};
} // namespace

juce::MemoryBlock readStateFile(const juce::String& path)
{
    const InputFile file(path, "state", maxStateFileBytes);

    if (! file.contains(0, wrapperHeaderBytes) || juce::ByteOrder::littleEndianInt(file.data()) != xmlMagic)
        file.reject("no XML state header");

    // JUCE reads the shorter of the declared length and the bytes present, up to the first NUL.
    const auto declared = static_cast<std::uint64_t>(juce::ByteOrder::littleEndianInt(file.data() + 4));
    const auto available = std::min(declared, file.size() - wrapperHeaderBytes);
    const auto* start = reinterpret_cast<const char*>(file.data() + wrapperHeaderBytes);
    const auto* nul = static_cast<const char*>(std::memchr(start, 0, available));
    const std::string_view text(start, nul != nullptr ? static_cast<std::size_t>(nul - start) : available);

    const auto blocks = StateScanner(text, file).scan();

    juce::XmlElement state((juce::String(std::string(rootName))));

    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (blocks[i].has_value())
            state.createNewChildElement(juce::String(std::string(blockNames[i])))
                ->addTextElement(juce::String(std::string(*blocks[i])));

    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary(state, chunk);
    return chunk;
}

void writeStateFile(const juce::String& path, const juce::MemoryBlock& state)
{
    OutputFile output(path);

    if (! output.temporaryFile().replaceWithData(state.getData(), state.getSize()))
        fail("could not write state file: " + path);

    output.commit();
}
} // namespace vorlen::v5::host
