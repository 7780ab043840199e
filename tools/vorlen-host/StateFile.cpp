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

// A left-to-right cursor over the document text; a failure names its byte in the file.
class TextCursor
{
public:
    TextCursor(std::string_view documentText, const InputFile& inputFile) : text(documentText), file(inputFile) {}

    bool atEnd() const { return position == text.size(); }
    std::size_t offset() const { return position; }
    std::string_view since(std::size_t start) const { return text.substr(start, position - start); }

    // Moves past the longest run of characters that `accepts` takes, and returns it.
    template <typename Accepts>
    std::string_view takeWhile(Accepts accepts)
    {
        const auto start = position;

        while (position < text.size() && accepts(text[position]))
            ++position;

        return since(start);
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
            reject("expected '" + juce::String(std::string(word)) + "' at byte " + byteInFile());
    }

    // Moves past the next `word`; false, without moving, where there is none.
    bool skipPast(std::string_view word)
    {
        const auto found = text.find(word, position);

        if (found == std::string_view::npos)
            return false;

        position = found + word.size();
        return true;
    }

    juce::String byteInFile() const { return juce::String(static_cast<juce::int64>(position + wrapperHeaderBytes)); }

    [[noreturn]] void reject(const juce::String& reason) const { file.reject(reason); }

private:
    std::string_view text;
    const InputFile& file;
    std::size_t position = 0;
};

void skipSpace(TextCursor& cursor)
{
    cursor.takeWhile([](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

using StateBlocks = std::array<std::optional<std::string_view>, blockNames.size()>;

std::size_t blockName(TextCursor& cursor)
{
    for (std::size_t i = 0; i < blockNames.size(); ++i)
        if (cursor.take(blockNames[i]))
            return i;

    cursor.reject("an element other than IComponent or IEditController at byte " + cursor.byteInFile());
}

// "LENGTH.CHARS", where CHARS carries exactly LENGTH bytes at six bits a character: a declared length
// the text cannot hold is refused before anything is allocated for it.
std::string_view base64Block(TextCursor& cursor)
{
    const auto start = cursor.offset();
    const auto digits = cursor.takeWhile([](char c) { return c >= '0' && c <= '9'; });

    if (digits.empty())
        cursor.reject("a block without a length");
    if (digits.size() > maxLengthDigits)
        cursor.reject("a block declaring a length of more than " + juce::String(maxLengthDigits) + " digits");

    std::uint64_t declaredBytes = 0;
    for (const auto digit : digits)
        declaredBytes = declaredBytes * 10 + static_cast<std::uint64_t>(digit - '0');

    cursor.expect(".");
    const auto characters = static_cast<std::uint64_t>(
        cursor.takeWhile([](char c) { return base64Alphabet.find(c) != std::string_view::npos; }).size());

    if (characters != (declaredBytes * 8 + 5) / 6)
        cursor.reject("a block declaring " + juce::String(static_cast<juce::int64>(declaredBytes)) + " bytes in "
                      + juce::String(static_cast<juce::int64>(characters)) + " characters");

    return cursor.since(start);
}

// The root's children up to its closing tag: each block at most once, in any order.
void scanBlocks(TextCursor& cursor, StateBlocks& blocks)
{
    for (skipSpace(cursor); ! cursor.take("</"); skipSpace(cursor))
    {
        cursor.expect("<");
        const auto index = blockName(cursor);

        if (blocks[index].has_value())
            cursor.reject("two " + juce::String(std::string(blockNames[index])) + " elements");

        cursor.expect(">");
        blocks[index] = base64Block(cursor);
        cursor.expect("</");
        cursor.expect(blockNames[index]);
        cursor.expect(">");
    }
}

// The flat shape JUCE writes for a hosted VST3 state, scanned without recursion: an optional XML
// declaration, then the root element, empty or holding the blocks.
StateBlocks scanState(std::string_view text, const InputFile& file)
{
    TextCursor cursor(text, file);
    StateBlocks blocks;

    skipSpace(cursor);

    if (cursor.take("<?xml"))
    {
        if (! cursor.skipPast("?>"))
            cursor.reject("unterminated XML declaration");

        skipSpace(cursor);
    }

    cursor.expect("<");
    cursor.expect(rootName);

    if (! cursor.take("/>"))
    {
        cursor.expect(">");
        scanBlocks(cursor, blocks);
        cursor.expect(rootName);
        cursor.expect(">");
    }

    skipSpace(cursor);

    if (! cursor.atEnd())
        cursor.reject("text after the " + juce::String(std::string(rootName)) + " element");

    return blocks;
}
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

    const auto blocks = scanState(text, file);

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
