#pragma once
// ASCII-only text helpers: case folding, comparison without case, trimming, splitting, control characters.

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
bool HasControlCharacter(std::string_view s);                             // a byte below 0x20, or DEL
// Each byte below 0x20 and DEL as \xNN: text from outside shown on a terminal cannot move its cursor,
// change its colours or start a line of its own.
std::string EscapeControlCharacters(std::string_view s);
// Enough of a text from or to a client for the operator to recognise it; a log line that quoted all of it
// would let a client grow the log as fast as it sends.
inline constexpr size_t kLogExcerptBytes = 200;
// The text as a log line quotes it: whole up to kLogExcerptBytes, else its first kLogExcerptBytes bytes,
// "..." and its full length ("EEE... (921600 bytes)").
std::string LogExcerpt(std::string_view s);
// Two lower-case hexadecimal digits per byte, as digests and keys are written.
std::string LowerHex(std::string_view bytes);

} // namespace tolvane
