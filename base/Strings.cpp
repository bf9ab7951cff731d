/*
 * Handles text byte by byte. Case folding touches just A to Z and a to z, so it does not depend on
 * the locale and leaves UTF-8 bytes from 0x80 up as they are. SameText and StartsText rest on
 * CompareText, which folds byte pairs as it goes instead of building folded copies. The check for
 * control characters and their escaping share one test, so they agree on what counts as one.
 */
#include "base/Strings.h"

namespace tolvane {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string LowerCase(std::string_view s) {
    std::string result(s);
    for (char& c : result)
        c = AsciiLower(c);
    return result;
}

std::string UpperCase(std::string_view s) {
    std::string result(s);
    for (char& c : result)
        c = AsciiUpper(c);
    return result;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareText(a, b) == 0;
}

int CompareText(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        // Compare as unsigned bytes so that bytes >= 0x80 sort after ASCII.
        const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With the common part equal, the shorter text sorts first: "ab" against "ABC" gives -1.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool StartsText(std::string_view prefix, std::string_view s) {
    return prefix.size() <= s.size() && CompareText(prefix, s.substr(0, prefix.size())) == 0;
}

// The result points into the caller's text and must not outlive it. A text of blanks alone ends
// with begin == end and gives an empty view.
std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && blank(s[begin]))
        ++begin;
    while (end > begin && blank(s[end - 1]))
        --end;
    return s.substr(begin, end - begin);
}

std::vector<std::string> SplitString(std::string_view s, char separator) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t pos = s.find(separator, start);
        if (pos == std::string_view::npos) {
            items.emplace_back(s.substr(start));
            return items;
        }
        items.emplace_back(s.substr(start, pos - start));
        // After a separator at the very end, start equals s.size(); substr still accepts that, so
        // "a," gives "a" and "".
        start = pos + 1;
    }
}

namespace {

bool IsControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

} // namespace

bool HasControlCharacter(std::string_view s) {
    for (char c : s)
        if (IsControl(c)) return true;
    return false;
}

std::string LogExcerpt(std::string_view s) {
    if (s.size() <= kLogExcerptBytes) return std::string(s);
    return std::string(s.substr(0, kLogExcerptBytes)) + "... (" + std::to_string(s.size()) + " bytes)";
}

std::string EscapeControlCharacters(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(s.size());
    for (char c : s) {
        if (!IsControl(c)) {
            result.push_back(c);
            continue;
        }
        // The byte 0x1B has the halves 1 and 0xB and becomes \x1B.
        const auto byte = static_cast<unsigned char>(c);
        result += "\\x";
        result.push_back(kHex[byte >> 4]);
        result.push_back(kHex[byte & 0xF]);
    }
    return result;
}

std::string LowerHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Without the cast a byte such as 0xAF could be a negative char, and the shift would give
        // an index before the table.
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
    }
    return hex;
}

} // namespace tolvane
