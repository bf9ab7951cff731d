#pragma once
// The system's JSON text: our own compact writer and lenient reader over nlohmann::ordered_json.
// Never use nlohmann's dump()/parse() for the system's wire or storage forms.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

using Json = nlohmann::ordered_json;

// Compact text. Integers as integers; floats in the general 15-digit form, an integral float without a
// fraction ("2"), but in exponent form from 2^31 up ("3E9"); +/-infinity as 1E999 / -1E999; NaN as null.
// Strings are byte-transparent: bytes >= 0x80 as they are, control bytes as \u00XX, '"' and '\' escaped.
std::string JsonToText(const Json& value);
// A string as JsonToText writes it, for writers that produce their text without building a tree.
void AppendJsonString(std::string& out, std::string_view text);

// Reads one JSON value (blanks around allowed). Also takes the bare tokens +Inf, -Inf, Inf and NaN, and
// numbers too large for a float (1E999) as infinities. Integers keep their integer type (int64, else
// uint64, else float). \u escapes become UTF-8 bytes (\u0000 a NUL byte). Nesting is capped.
// Returns nullopt for invalid text and puts a message into *error when given.
std::optional<Json> ParseJsonText(std::string_view text, std::string* error = nullptr);

// The same, throwing tolvane::Error with the message for invalid text.
Json ParseJsonTextOrThrow(std::string_view text);

// Reading stored forms: a member that is missing or of another type reads as 0 or empty, never as an error.
// The member of an object, or null when the value is no object or has no such member.
const Json* JsonMember(const Json& object, std::string_view name);
// An integer value (an unsigned one beyond the signed range clamped); a float or any other type gives 0.
int64_t JsonIntegerOf(const Json& value);
// Any number as a float; any other type gives 0.
double JsonFloatOf(const Json& value);
// A string value; any other type gives the empty text.
std::string JsonStringOf(const Json& value);

} // namespace tolvane
