#pragma once

#include <juce_core/juce_core.h>

namespace pelmorquist::release
{
// The maker's addresses, one setting each. Both are placeholders under the reserved ".example" domain, which
// never resolves, so no build can send a user to somebody else's site or mailbox; a release build sets the
// maker's real addresses here.
inline constexpr const char* supportSiteAddress = "https://pelmorquist.example"; // scheme and host, no trailing slash
inline constexpr const char* supportMailAddress = "support@pelmorquist.example";

inline constexpr const char* productWord = "Vorlen";
inline constexpr const char* productVersion = "1.0.0";
inline constexpr const char* productArchitecture = "x86_64";
inline constexpr const char* makerWord = "PELMORQUIST";

// The maker's folder under the user's application-data folder; its "Shared" folder holds the support
// reminder's state file and lock files, shared by every product and process of the user.
inline constexpr const char* makerFolderName = "PELMORQUIST";

// A page of the maker's site: the site address followed by `path` ("" for the home page).
inline juce::String siteAddress(const juce::String& path)
{
    return juce::String(supportSiteAddress) + path;
}

inline juce::String supportPageAddress()
{
    return siteAddress("/support");
}
} // namespace pelmorquist::release
