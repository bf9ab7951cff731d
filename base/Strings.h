#pragma once
// ASCII-only text helpers: case folding, comparison without case, trimming, splitting.

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

char AsciiLower(char c);
char AsciiUpper(char c);
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b); // <0, 0, >0 without ASCII case
bool StartsText(std::string_view prefix, std::string_view s);
std::string_view Trim(std::string_view s); // blanks and control characters at both ends
std::vector<std::string> SplitString(std::string_view s, char separator); // "" gives one empty item

} // namespace tolvane
