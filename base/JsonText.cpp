/*
 * Turns a Json tree into compact text by recursion over its value types, and text back into a tree
 * with a recursive-descent reader that keeps one cursor over the input. A syntax error deep in the
 * reader unwinds as a private exception that ParseJsonText turns into nullopt and a message;
 * ParseJsonTextOrThrow builds on that and raises Error instead. Writer and reader are matched on
 * floats: large integral ones get an exponent and infinities an overflowing number, and the reader
 * turns both back into floats. The accessors at the end read a finished tree and fall back to
 * zero, empty or a null pointer on a type mismatch.
 */
#include "base/JsonText.h"

#include "base/Error.h"
#include "base/Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace tolvane {

namespace {

// Deeper input is refused before it can exhaust the stack of the recursive reader.
constexpr int kMaxJsonDepth = 512;

// From this magnitude on an integral float is written in exponent form, so that it reads back as a float
// and never as an integer beyond the 32-bit range.
constexpr double kExponentFormFrom = 2147483648.0;

// Bytes from run up to i are plain and still to be copied; each escape flushes them and restarts
// the run behind itself. For a"b the loop appends a, then the escaped quote, sets run to 2, and
// the append after the loop adds b.
void WriteString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('"');
    // Plain bytes go out in runs: most texts need no escape at all.
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // The unsigned copy is needed where char is signed: a byte such as 0xC3 would be negative
        // there, pass for a control byte and be escaped.
        const auto b = static_cast<unsigned char>(c);
        if (c != '"' && c != '\\' && b >= 0x20) continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (b >= 0x20) {
            out.push_back('\\');
            out.push_back(c);
        } else {
            out += "\\u00";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0xF]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

// NaN and the infinities are handled first because JSON has no number for them. NaN does not
// survive a round trip: it comes back as null, which JsonFloatOf reads as 0.
void WriteFloat(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "null";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-1E999" : "1E999";
        return;
    }
    std::string text = FloatToStr(v);
    // A text that already has a point or an exponent cannot be mistaken for an integer and stays
    // as it is. Smaller integral floats do come back as integers (2.0 is written as 2), which is
    // why JsonFloatOf accepts every number type.
    if (text.find_first_of(".E") == std::string::npos && std::fabs(v) >= kExponentFormFrom) {
        // Plain digits (at most 15 of them): move the point behind the first one.
        const bool negative = text[0] == '-';
        std::string digits = negative ? text.substr(1) : text;
        // The point moves left over all digits but the first, so their count is the exponent.
        // 3000000000 has ten digits, its fraction is stripped to nothing and the result is 3E9;
        // -2500000000 gives -2.5E9.
        const auto exponent = digits.size() - 1;
        std::string fraction = digits.substr(1);
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
        text = (negative ? "-" : "") + digits.substr(0, 1) + (fraction.empty() ? "" : "." + fraction) + "E" +
               std::to_string(exponent);
    }
    out += text;
}

void Write(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        out += "null";
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<uint64_t>());
        break;
    case Json::value_t::number_float:
        WriteFloat(out, value.get<double>());
        break;
    case Json::value_t::string:
        WriteString(out, value.get_ref<const std::string&>());
        break;
    case Json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const Json& item : value) {
            if (!first) out.push_back(',');
            first = false;
            Write(out, item);
        }
        out.push_back(']');
        break;
    }
    case Json::value_t::object: {
        out.push_back('{');
        bool first = true;
        // The ordered object yields its members in the order they were added, so the same tree
        // gives the same text.
        for (const auto& [key, item] : value.items()) {
            if (!first) out.push_back(',');
            first = false;
            WriteString(out, key);
            out.push_back(':');
            Write(out, item);
        }
        out.push_back('}');
        break;
    }
    // Text already appended stays in out when this throws; JsonToText drops it along with its
    // local string.
    case Json::value_t::binary:
        throw Error("A binary JSON value has no text form");
    }
}

// Encodes without checking: surrogates must be replaced beforehand, as ReadString does, and its
// surrogate pairs reach at most 0x10FFFF, which fits four bytes. For example, 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Kept apart from Error so that ParseJsonText catches just syntax errors. Position is a byte
// offset counted from 0.
struct TParseError {
    size_t Position;
    std::string Reason;
};

// Reads one document and is then used up, since the cursor is not reset. Each Read method starts
// with the cursor on the first character of its construct and leaves it just behind the last one.
class TReader {
public:
    explicit TReader(std::string_view text) : text_(text) {}

    Json ReadDocument() {
        SkipBlanks();
        Json value = ReadValue(0);
        SkipBlanks();
        if (pos_ != text_.size()) Fail("unexpected text after the value");
        return value;
    }

private:
    // Reports the cursor as it stands, so a caller that wants the message to point elsewhere moves
    // pos_ first.
    [[noreturn]] void Fail(std::string reason) const { throw TParseError{pos_, std::move(reason)}; }

    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return text_[pos_]; }

    void SkipBlanks() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++pos_;
    }

    // The word at the current position, compared without ASCII case when `anyCase`.
    bool TakeWord(std::string_view word, bool anyCase) {
        // Subtracting cannot wrap, because pos_ does not pass the end of the text.
        if (text_.size() - pos_ < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i) {
            char c = text_[pos_ + i];
            if (anyCase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            const char w = anyCase && word[i] >= 'A' && word[i] <= 'Z'
                               ? static_cast<char>(word[i] - 'A' + 'a')
                               : word[i];
            if (c != w) return false;
        }
        // The cursor moves only on a full match, so callers can try one word after another. What
        // follows the word is not looked at: Infinity is taken as Inf, and the rest then fails as
        // unexpected text.
        pos_ += word.size();
        return true;
    }

    // depth counts the arrays and objects around this value; it is 0 for the outermost one.
    Json ReadValue(int depth) {
        if (AtEnd()) Fail("unexpected end of text");
        switch (Peek()) {
        case '{':
            return ReadObject(depth + 1);
        case '[':
            return ReadArray(depth + 1);
        case '"':
            return ReadString();
        case 't':
            if (TakeWord("true", false)) return true;
            break;
        case 'f':
            if (TakeWord("false", false)) return false;
            break;
        case 'n':
            if (TakeWord("null", false)) return nullptr;
            break;
        default:
            break;
        }
        // Reached from the cases above too: nan in small letters starts like null and gets here
        // after that word fails to match. The infinities must come before the number test, as -Inf
        // shares its minus sign with negative numbers.
        if (TakeWord("NaN", true)) return std::numeric_limits<double>::quiet_NaN();
        if (TakeWord("Inf", true) || TakeWord("+Inf", true)) return std::numeric_limits<double>::infinity();
        if (TakeWord("-Inf", true)) return -std::numeric_limits<double>::infinity();
        if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) return ReadNumber();
        Fail("unexpected character");
    }

    Json ReadObject(int depth) {
        // Checked before the bracket is consumed, so the error points at it. The 512th level is
        // still accepted, the 513th is not.
        if (depth > kMaxJsonDepth) Fail("nesting too deep");
        ++pos_;
        Json object = Json::object();
        // ordered_json looks keys up one by one; appending to its list directly and keeping our own set
        // of names keeps large objects linear. The first of duplicate members wins.
        auto& members =
            static_cast<std::vector<std::pair<const std::string, Json>>&>(object.get_ref<Json::object_t&>());
        std::unordered_set<std::string> names;
        SkipBlanks();
        if (!AtEnd() && Peek() == '}') {
            ++pos_;
            return object;
        }
        for (;;) {
            SkipBlanks();
            if (AtEnd() || Peek() != '"') Fail("member name expected");
            std::string name = ReadString().get<std::string>();
            SkipBlanks();
            if (AtEnd() || Peek() != ':') Fail("':' expected");
            ++pos_;
            SkipBlanks();
            Json value = ReadValue(depth);
            // The name is copied into the set before it is moved into the member list, so the
            // order matters. A duplicate's value has been parsed by now and is dropped:
            // {"a":1,"a":2} keeps 1, yet a syntax error in the second value would still refuse the
            // text.
            if (names.insert(name).second) members.emplace_back(std::move(name), std::move(value));
            SkipBlanks();
            if (AtEnd()) Fail("unexpected end of text");
            // After a comma the loop insists on another name, so a comma before the closing brace
            // is refused.
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == '}') {
                ++pos_;
                return object;
            }
            Fail("',' or '}' expected");
        }
    }

    Json ReadArray(int depth) {
        if (depth > kMaxJsonDepth) Fail("nesting too deep");
        ++pos_;
        Json array = Json::array();
        SkipBlanks();
        if (!AtEnd() && Peek() == ']') {
            ++pos_;
            return array;
        }
        for (;;) {
            SkipBlanks();
            // An element is required here, also after a comma: in [1,] the closing bracket reaches
            // ReadValue and fails as an unexpected character.
            array.push_back(ReadValue(depth));
            SkipBlanks();
            if (AtEnd()) Fail("unexpected end of text");
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == ']') {
                ++pos_;
                return array;
            }
            Fail("',' or ']' expected");
        }
    }

    // Takes exactly four digits, shifting the value by four bits for each: 20AC grows through 2,
    // 0x20 and 0x20A to 0x20AC.
    uint32_t ReadHex4() {
        if (text_.size() - pos_ < 4) Fail("unexpected end of text");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<uint32_t>(c - '0');
            else if (c >= 'A' && c <= 'F')
                d = static_cast<uint32_t>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                d = static_cast<uint32_t>(c - 'a' + 10);
            else
                Fail("four hexadecimal digits expected after \\u");
            v = (v << 4) | d;
        }
        return v;
    }

    // Bytes other than '"' and '\' are taken as they are (also invalid UTF-8 and control bytes).
    Json ReadString() {
        // Skips the opening quote, which the callers have already seen.
        ++pos_;
        std::string s;
        for (;;) {
            if (AtEnd()) Fail("unterminated string");
            const char c = text_[pos_++];
            if (c == '"') return s;
            if (c != '\\') {
                s.push_back(c);
                continue;
            }
            if (AtEnd()) Fail("unterminated string");
            const char e = text_[pos_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                s.push_back(e);
                break;
            case 'b':
                s.push_back('\b');
                break;
            case 'f':
                s.push_back('\f');
                break;
            case 'n':
                s.push_back('\n');
                break;
            case 'r':
                s.push_back('\r');
                break;
            case 't':
                s.push_back('\t');
                break;
            case 'u': {
                uint32_t cp = ReadHex4();
                if (cp >= 0xD800 && cp <= 0xDBFF && text_.size() - pos_ >= 6 && text_[pos_] == '\\' &&
                    text_[pos_ + 1] == 'u') {
                    const size_t back = pos_;
                    pos_ += 2;
                    const uint32_t low = ReadHex4();
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    else
                        pos_ = back; // the second escape stands on its own
                }
                // A surrogate without its partner has no UTF-8 form.
                if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                AppendUtf8(s, cp);
                break;
            }
            default:
                // Steps back so that the error points at the letter after the backslash.
                --pos_;
                Fail("invalid escape");
            }
        }
    }

    // Checks the grammar by hand first and converts afterwards, so the conversion functions only
    // see a well-formed token.
    Json ReadNumber() {
        const size_t start = pos_;
        auto digits = [&] {
            const size_t from = pos_;
            while (!AtEnd() && Peek() >= '0' && Peek() <= '9')
                ++pos_;
            return pos_ - from;
        };
        if (Peek() == '-') ++pos_;
        const size_t intStart = pos_;
        const size_t intDigits = digits();
        if (intDigits == 0) Fail("digit expected");
        if (intDigits > 1 && text_[intStart] == '0') {
            // Points the error at the digit after the zero. A single 0 passes, as in 0.5 or -0.
            pos_ = intStart + 1;
            Fail("leading zero in a number");
        }
        // A point or an exponent makes the number a float even when its value is whole; this is
        // what keeps 3E9 from becoming an integer.
        bool integral = true;
        if (!AtEnd() && Peek() == '.') {
            ++pos_;
            integral = false;
            if (digits() == 0) Fail("digit expected");
        }
        if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
            ++pos_;
            integral = false;
            if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
            if (digits() == 0) Fail("digit expected");
        }
        const std::string_view token = text_.substr(start, pos_ - start);
        if (integral) {
            // The narrowest fitting type is tried first: 9223372036854775807 stays signed,
            // 9223372036854775808 becomes unsigned, and 18446744073709551616 fits neither and goes
            // on to the float conversion. A negative number skips the unsigned try.
            int64_t i = 0;
            auto r = std::from_chars(token.data(), token.data() + token.size(), i);
            if (r.ec == std::errc() && r.ptr == token.data() + token.size()) return i;
            if (token[0] != '-') {
                uint64_t u = 0;
                r = std::from_chars(token.data(), token.data() + token.size(), u);
                if (r.ec == std::errc() && r.ptr == token.data() + token.size()) return u;
            }
        }
        if (const auto value = ParseFloat(token)) return *value;
        // The grammar is checked, so only a magnitude beyond the largest double is left.
        return token[0] == '-' ? -std::numeric_limits<double>::infinity()
                               : std::numeric_limits<double>::infinity();
    }

    // A view only: the caller's text must outlive the reader.
    std::string_view text_;
    size_t pos_ = 0;
};

} // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    WriteString(out, text);
}

std::string JsonToText(const Json& value) {
    std::string out;
    Write(out, value);
    return out;
}

// Exceptions other than syntax errors, such as failed allocations, pass through. *error is left
// untouched on success.
std::optional<Json> ParseJsonText(std::string_view text, std::string* error) {
    try {
        return TReader(text).ReadDocument();
    } catch (const TParseError& e) {
        if (error) *error = "Invalid JSON text at offset " + std::to_string(e.Position) + ": " + e.Reason;
        return std::nullopt;
    }
}

Json ParseJsonTextOrThrow(std::string_view text) {
    std::string error;
    auto value = ParseJsonText(text, &error);
    if (!value) throw Error(error);
    // Dereferencing the optional gives an lvalue, so without the move the whole tree would be
    // copied.
    return std::move(*value);
}

// The pointer leads into the object itself and holds only while that lives and gets no new
// members, since they sit in a vector that may reallocate. A member whose value is null still
// gives a non-null pointer. Each lookup compares names one by one.
const Json* JsonMember(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

int64_t JsonIntegerOf(const Json& value) {
    // Must come before the integer test, because is_number_integer is true for unsigned values as
    // well and a value from 2^63 up would come out negative.
    if (value.is_number_unsigned()) {
        const auto v = value.get<uint64_t>();
        return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    return 0;
}

double JsonFloatOf(const Json& value) {
    if (value.is_number_float()) return value.get<double>();
    // Tested before the signed case for the same reason as in JsonIntegerOf. Integers beyond 2^53
    // may be rounded to the nearest double.
    if (value.is_number_unsigned()) return static_cast<double>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<int64_t>());
    return 0.0;
}

// Testing the type first matters, as get would throw on a value that is no string.
std::string JsonStringOf(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

} // namespace tolvane
