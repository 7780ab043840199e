/*
 * Turns JSON text into a tree of Json values and gives checked read access to that tree.
 * Json::parse runs a recursive descent parser over the text: value() looks at one character to
 * pick a reader, and object() and array() call value() again for what they contain. The readers
 * share one position, which only moves forward. Syntax errors and reads of the wrong type are
 * thrown as std::runtime_error, so a caller never gets a partial tree or a default value.
 */
#include "Json.h"

#include <cstdlib>
#include <stdexcept>

namespace vorlen::v5::integration
{
namespace
{
class Parser
{
public:
    explicit Parser(const std::string& source) : text(source) {}

    Json document()
    {
        auto result = value();
        skipSpace();

        // Only white space may follow the top value: "1 2" stops here and fails at offset 2.
        if (position != text.size())
            fail("trailing characters");

        return result;
    }

private:
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(position));
    }

    void skipSpace()
    {
        while (position < text.size() && std::string(" \t\r\n").find(text[position]) != std::string::npos)
            ++position;
    }

    // Skips white space even when it then returns false, so callers may test for one character
    // after another.
    bool consume(char c)
    {
        skipSpace();

        if (position < text.size() && text[position] == c)
        {
            ++position;
            return true;
        }

        return false;
    }

    void expect(char c)
    {
        if (! consume(c))
            fail(std::string("expected '") + c + "'");
    }

    // Skips no white space and does not check what follows the word: "truex" yields true, and the
    // x is left for the caller to reject.
    bool consumeWord(const std::string& word)
    {
        if (text.compare(position, word.size(), word) != 0)
            return false;

        position += word.size();
        return true;
    }

    Json value()
    {
        skipSpace();
        Json result;

        if (position >= text.size())
            fail("unexpected end");

        const auto c = text[position];

        if (c == '{')
            result.value = object();
        else if (c == '[')
            result.value = array();
        else if (c == '"')
            result.value = string();
        else if (consumeWord("true"))
            result.value = true;
        else if (consumeWord("false"))
            result.value = false;
        else if (consumeWord("null"))
            result.value = nullptr;
        else
            result.value = number();

        return result;
    }

    Json::Object object()
    {
        Json::Object members;
        expect('{');

        if (consume('}'))
            return members;

        do
        {
            // string() does not skip white space itself, so a blank before a key must go here.
            skipSpace();
            auto key = string();
            expect(':');
            // A repeated key overwrites the earlier value.
            members[key] = value();
        } while (consume(','));

        expect('}');
        return members;
    }

    Json::Array array()
    {
        Json::Array items;
        expect('[');

        if (consume(']'))
            return items;

        // A comma demands another item, so "[1,]" fails in number() at the bracket.
        do
            items.push_back(value());
        while (consume(','));

        expect(']');
        return items;
    }

    std::string string()
    {
        if (position >= text.size() || text[position] != '"')
            fail("expected a string");

        std::string result;

        for (++position; position < text.size() && text[position] != '"'; ++position)
        {
            if (text[position] != '\\')
            {
                result += text[position];
                continue;
            }

            // A backslash at the very end leaves the loop with position at the end, which the
            // check below reports as unterminated.
            if (++position >= text.size())
                break;

            switch (text[position])
            {
                case 'n': result += '\n'; break;
                case 't': result += '\t'; break;
                case 'r': result += '\r'; break;
                case 'b': result += '\b'; break;
                case 'f': result += '\f'; break;
                case 'u': result += unicodeEscape(); break;
                // Quote, backslash and slash stand for themselves, as does any other character
                // without a case above.
                default: result += text[position]; break;
            }
        }

        if (position >= text.size())
            fail("unterminated string");

        ++position;
        return result;
    }

    // \uXXXX for a code point in the basic plane, written back as UTF-8.
    std::string unicodeEscape()
    {
        if (position + 4 >= text.size())
            fail("short \\u escape");

        const auto code = std::stoul(text.substr(position + 1, 4), nullptr, 16);
        // Stops on the last digit, because the loop in string() steps past it.
        position += 4;

        if (code < 0x80)
            return std::string(1, static_cast<char>(code));
        // Two bytes carry 5 and 6 bits: 00e9 becomes c3 a9.
        if (code < 0x800)
            return { static_cast<char>(0xc0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3f)) };

        return { static_cast<char>(0xe0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3f)),
                 static_cast<char>(0x80 | (code & 0x3f)) };
    }

    double number()
    {
        // c_str() ends in a null character, so strtod cannot run past the text.
        const auto* start = text.c_str() + position;
        char* end = nullptr;
        const auto result = std::strtod(start, &end);

        if (end == start)
            fail("unexpected character");

        position += static_cast<std::size_t>(end - start);
        return result;
    }

    // A reference, not a copy: the source must outlive the parser, as it does within parse().
    const std::string& text;
    std::size_t position = 0;
};

// The one place where a type is checked; the accessors below all go through it.
template <typename T>
const T& as(const Json& json, const char* what)
{
    if (const auto* held = std::get_if<T>(&json.value))
        return *held;

    throw std::runtime_error(std::string("JSON: value is not ") + what);
}
} // namespace

Json Json::parse(const std::string& text)
{
    return Parser(text).document();
}

const Json& Json::operator[](const std::string& key) const
{
    const auto& members = as<Object>(*this, "an object");
    const auto found = members.find(key);

    if (found == members.end())
        throw std::runtime_error("JSON: no member '" + key + "'");

    return found->second;
}

const Json& Json::operator[](std::size_t index) const
{
    // An index past the end throws std::out_of_range from at(), not the std::runtime_error used
    // elsewhere.
    return as<Array>(*this, "an array").at(index);
}

std::size_t Json::size() const
{
    return as<Array>(*this, "an array").size();
}

double Json::number() const
{
    return as<double>(*this, "a number");
}
const std::string& Json::string() const
{
    return as<std::string>(*this, "a string");
}
bool Json::boolean() const
{
    return as<bool>(*this, "a boolean");
}
} // namespace vorlen::v5::integration
