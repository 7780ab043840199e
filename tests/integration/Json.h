#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vorlen::v5::integration
{
// A small JSON reader for the host's `info` output. Lookups of a missing key or index, or of
// the wrong type, throw, so a malformed report fails the test that reads it.
class Json
{
public:
    using Object = std::map<std::string, Json>;
    using Array = std::vector<Json>;

    static Json parse(const std::string& text);

    const Json& operator[](const std::string& key) const;
    const Json& operator[](std::size_t index) const;
    std::size_t size() const;

    double number() const;
    const std::string& string() const;
    bool boolean() const;

    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;
};
} // namespace vorlen::v5::integration
