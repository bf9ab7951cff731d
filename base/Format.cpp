/*
 * Expands a format string against its arguments in one pass from left to right. For each directive
 * Format parses the index, width and precision, then FormatOne checks the argument's kind and
 * converts it. Precision is applied during the conversion, width afterwards to the finished text.
 * A malformed directive or a mismatched argument ends in Invalid, so the caller gets an exception
 * and no partial text.
 */
#include "base/Format.h"

#include "base/Error.h"
#include "base/Numbers.h"

#include <charconv>
#include <limits>

namespace tolvane {

namespace {

// Widths and precisions beyond this are taken as a malformed directive rather than a huge allocation.
constexpr int kMaxWidth = 4096;

[[noreturn]] void Invalid(std::string_view fmt) {
    throw Error("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads decimal digits at fmt[pos]; -1 when there are none.
int ReadNumber(std::string_view fmt, size_t& pos) {
    if (pos >= fmt.size() || !IsDigit(fmt[pos])) return -1;
    int value = 0;
    while (pos < fmt.size() && IsDigit(fmt[pos])) {
        value = value * 10 + (fmt[pos] - '0');
        // Tested after each digit, so value cannot overflow however long the digit run is. The
        // limit also covers an index, as it is read here too.
        if (value > kMaxWidth) Invalid(fmt);
        ++pos;
    }
    return value;
}

std::string UnsignedText(uint64_t value, int base) {
    // Enough for both bases in use: the largest 64-bit value takes 20 decimal or 16 hexadecimal
    // digits.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
    std::string text(buffer, result.ptr);
    if (base == 16)
        for (char& c : text)
            if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The bit pattern that "%u", "%x" and "%p" show: a negative value in the 32-bit range as a 32-bit
// integer, any other negative value as a 64-bit one.
uint64_t UnsignedBits(const FormatArg& arg, std::string_view fmt) {
    if (const auto* u = std::get_if<uint64_t>(&arg.value())) return *u;
    const auto* i = std::get_if<int64_t>(&arg.value());
    if (!i) Invalid(fmt);
    // FormatArg widens signed integers to 64 bits, so the value's range decides, not its declared
    // type: -1 shows as FFFFFFFF in "%x", but -2147483649 as FFFFFFFF7FFFFFFF.
    if (*i < 0 && *i >= std::numeric_limits<int32_t>::min()) return static_cast<uint32_t>(*i);
    return static_cast<uint64_t>(*i);
}

// Precision is a minimum digit count here; the -1 that stands for no precision leaves the text
// alone.
std::string PadDigits(std::string digits, int precision) {
    if (precision > static_cast<int>(digits.size()))
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    return digits;
}

// Integers are not converted: "%f" with the argument 3 throws, with 3.0 it works.
double FloatArg(const FormatArg& arg, std::string_view fmt) {
    const auto* d = std::get_if<double>(&arg.value());
    if (!d) Invalid(fmt);
    return *d;
}

std::string FormatOne(char type, const FormatArg& arg, int precision, std::string_view fmt) {
    switch (type) {
    case 'd': {
        if (const auto* u = std::get_if<uint64_t>(&arg.value()))
            return PadDigits(UnsignedText(*u, 10), precision);
        const auto* i = std::get_if<int64_t>(&arg.value());
        if (!i) Invalid(fmt);
        // Negated in unsigned arithmetic, because the magnitude of the smallest int64_t does not
        // fit in int64_t.
        const uint64_t magnitude =
            *i < 0 ? uint64_t(0) - static_cast<uint64_t>(*i) : static_cast<uint64_t>(*i);
        // The sign goes on after the zeros and is not counted: "%.3d" of -5 gives "-005".
        return (*i < 0 ? "-" : "") + PadDigits(UnsignedText(magnitude, 10), precision);
    }
    case 'u':
        return PadDigits(UnsignedText(UnsignedBits(arg, fmt), 10), precision);
    case 'x':
        return PadDigits(UnsignedText(UnsignedBits(arg, fmt), 16), precision);
    case 'p':
        // A precision in the directive is ignored; the width is two digits for each byte of a
        // pointer.
        return PadDigits(UnsignedText(UnsignedBits(arg, fmt), 16), 2 * static_cast<int>(sizeof(void*)));
    case 's': {
        const auto* s = std::get_if<std::string>(&arg.value());
        if (!s) Invalid(fmt);
        // For text, precision is a maximum length in bytes: "%.3s" of "abcdef" gives "abc".
        if (precision >= 0 && static_cast<size_t>(precision) < s->size())
            return s->substr(0, static_cast<size_t>(precision));
        return *s;
    }
    case 'f':
        return FloatToStrF(FloatArg(arg, fmt), ffFixed, 18, precision < 0 ? 2 : precision);
    case 'n':
    case 'm': // no currency symbol is configured, so money is a plain number
        return FloatToStrF(FloatArg(arg, fmt), ffNumber, 18, precision < 0 ? 2 : precision);
    case 'g':
        // Here and for "e" the precision replaces the fixed 18 used above, instead of being passed
        // as the last argument.
        return FloatToStrF(FloatArg(arg, fmt), ffGeneral, precision < 0 ? 15 : precision, 0);
    case 'e':
        return FloatToStrF(FloatArg(arg, fmt), ffExponent, precision < 0 ? 15 : precision, 3);
    default:
        Invalid(fmt);
    }
}

} // namespace

std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
    const FormatArg* list = args.begin();
    std::string out;
    out.reserve(fmt.size() + 16);
    size_t next = 0; // the argument an unindexed directive takes; an index moves it
    size_t pos = 0;
    while (pos < fmt.size()) {
        const char c = fmt[pos++];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (pos >= fmt.size()) Invalid(fmt);
        if (fmt[pos] == '%') {
            out.push_back('%');
            ++pos;
            continue;
        }
        // The first number may be an index or a width; only a following ":" tells. "%1:d" selects
        // argument 1, "%5d" sets width 5.
        int number = ReadNumber(fmt, pos);
        if (number >= 0 && pos < fmt.size() && fmt[pos] == ':') {
            next = static_cast<size_t>(number);
            number = -1;
            ++pos;
        }
        bool left = false;
        int width = number;
        // Reached with no number yet or after an index, the only places where "-" is accepted. In
        // "%5-d" the "-" is taken as the type and throws.
        if (width < 0) {
            if (pos < fmt.size() && fmt[pos] == '-') {
                left = true;
                ++pos;
            }
            width = ReadNumber(fmt, pos);
        }
        int precision = -1;
        if (pos < fmt.size() && fmt[pos] == '.') {
            ++pos;
            precision = ReadNumber(fmt, pos);
            if (precision < 0) Invalid(fmt);
        }
        if (pos >= fmt.size()) Invalid(fmt);
        char type = fmt[pos++];
        // Type letters ignore case, so "%X" and "%x" give the same uppercase digits.
        if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
        if (next >= args.size()) Invalid(fmt);
        // Moves on from the argument just used, so "%1:s %s" takes arguments 1 and 2.
        std::string text = FormatOne(type, list[next++], precision, fmt);
        // Width only pads, never cuts: "%5d" of 42 gets three spaces in front, "%-5d" three
        // behind. A missing width is -1 and adds nothing.
        if (width > static_cast<int>(text.size())) {
            const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

} // namespace tolvane
