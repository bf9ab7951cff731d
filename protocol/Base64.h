#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) with the lenient reader of the wire.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

std::string EncodeBase64(std::string_view data);

// Characters outside the alphabet ("=" included) are skipped and missing padding is supplied. Fails only
// when the remaining characters cannot form whole bytes (one character left over in the last group).
std::optional<std::string> DecodeBase64(std::string_view text);

} // namespace tolvane
