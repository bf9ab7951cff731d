/*
 * Turns doubles into decimal text, and text into integers and doubles, without using the locale.
 * For output, the magnitude becomes a TDecimal, RoundDigits cuts it to the digits wanted, and the
 * text builders lay those digits out; the minus sign is added last. Integer text goes through the
 * one ParseInteger template, while float text has its grammar checked here before std::from_chars
 * computes the value. The float-to-integer functions round first and clamp afterwards. No state is
 * kept between calls.
 */
#include "base/Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace tolvane {

namespace {

// A finite, non-negative value as decimal digits: Digits[0].Digits[1..] x 10^Exponent. Zero is "0", 0.
struct TDecimal {
    // After StripTrailingZeros the size is the number of significant digits: 1200 is "12" with
    // Exponent 3.
    std::string Digits;
    int Exponent = 0;
    bool IsZero() const { return Digits == "0"; }
};

// Leaves at least one digit, so that zero stays "0", the form IsZero looks for.
void StripTrailingZeros(TDecimal& d) {
    while (d.Digits.size() > 1 && d.Digits.back() == '0')
        d.Digits.pop_back();
}

// 17 significant digits always read back as the same double, so rounding from them loses nothing.
TDecimal ToDecimal(double magnitude) {
    TDecimal d;
    if (magnitude == 0) {
        d.Digits = "0";
        return d;
    }
    char buffer[64];
    // The precision 16 counts the digits after the point, which makes 17 in all: 125 is written as
    // "1.2500000000000000e+02" and becomes "125" with Exponent 2.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 16);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e = text.find('e');
    for (size_t i = 0; i < e; ++i)
        if (text[i] != '.') d.Digits.push_back(text[i]);
    size_t expStart = e + 1;
    // std::from_chars accepts a "-" but not a "+".
    if (text[expStart] == '+') ++expStart;
    std::from_chars(text.data() + expStart, text.data() + text.size(), d.Exponent);
    StripTrailingZeros(d);
    return d;
}

// Keeps `count` significant digits, rounding half away from zero; count 0 rounds to the next power of ten.
void RoundDigits(TDecimal& d, int count) {
    if (d.IsZero()) return;
    // The value is below a tenth of the last place kept, so it cannot round up to it: 0.04 without
    // decimals arrives with Exponent -2 and count -1.
    if (count < 0) {
        d.Digits = "0";
        d.Exponent = 0;
        return;
    }
    // The zero put in front stands for the place that is kept. 0.7 without decimals becomes "07"
    // and rounds up to "1" with Exponent 0; 0.3 becomes "03" and is cut to zero.
    if (count == 0) {
        d.Digits.insert(d.Digits.begin(), '0');
        ++d.Exponent;
        count = 1;
    }
    const auto n = static_cast<size_t>(count);
    if (d.Digits.size() <= n) return;
    // The first dropped digit decides alone: 5 or more rounds the magnitude up, whatever follows
    // it.
    const bool up = d.Digits[n] >= '5';
    d.Digits.resize(n);
    if (up) {
        size_t i = n;
        // The carry runs left through the nines. When it passes the first digit the number gains a
        // place: 9.99 cut to two digits goes from "99" to "00" to "10", and Exponent rises from 0
        // to 1.
        while (i > 0 && d.Digits[i - 1] == '9')
            d.Digits[--i] = '0';
        if (i == 0) {
            d.Digits.insert(d.Digits.begin(), '1');
            d.Digits.pop_back();
            ++d.Exponent;
        } else {
            ++d.Digits[i - 1];
        }
    }
    // A leading zero put in by count 0 that did not round up leaves zero.
    if (d.Digits[0] == '0') {
        size_t first = d.Digits.find_first_not_of('0');
        if (first == std::string::npos) {
            d.Digits = "0";
            d.Exponent = 0;
            return;
        }
        d.Digits.erase(0, first);
        d.Exponent -= static_cast<int>(first);
    }
    StripTrailingZeros(d);
}

// With minDigits 2, -5 gives "E-05"; with minDigits 0 nothing is padded and it gives "E-5".
std::string ExponentText(int exponent, int minDigits, bool withPlus) {
    std::string text;
    if (exponent < 0)
        text.push_back('-');
    else if (withPlus)
        text.push_back('+');
    std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
    if (static_cast<int>(digits.size()) < minDigits)
        digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), '0');
    return "E" + text + digits;
}

// Here minDigits counts significant digits, the one before the point included: "15" with minDigits
// 4 gives "1.500". GeneralText passes 0 to get no padding.
std::string ScientificText(const TDecimal& d, int minDigits, int exponentDigits, bool withPlus) {
    std::string text(1, d.Digits[0]);
    std::string fraction = d.Digits.substr(1);
    if (static_cast<int>(fraction.size()) + 1 < minDigits)
        fraction.append(static_cast<size_t>(minDigits - 1) - fraction.size(), '0');
    if (!fraction.empty()) text += "." + fraction;
    return text + ExponentText(d.IsZero() ? 0 : d.Exponent, exponentDigits, withPlus);
}

std::string FixedText(const TDecimal& d, int decimals, bool thousands) {
    const int count = static_cast<int>(d.Digits.size());
    // Places outside the stored digits read as zero. This supplies the end of 1200 (stored as
    // "12") and the zero after the point in 0.05, where the first decimal has index -1.
    auto digitAt = [&](int index) {
        return index >= 0 && index < count ? d.Digits[static_cast<size_t>(index)] : '0';
    };
    std::string integer;
    if (d.IsZero() || d.Exponent < 0) {
        integer = "0";
    } else {
        for (int i = 0; i <= d.Exponent; ++i)
            integer.push_back(digitAt(i));
    }
    if (thousands) {
        // Working from the right keeps the positions still to come valid after each insertion:
        // 1234567 gets its commas at 4, then at 1.
        for (int pos = static_cast<int>(integer.size()) - 3; pos > 0; pos -= 3)
            integer.insert(static_cast<size_t>(pos), 1, ',');
    }
    if (decimals <= 0) return integer;
    std::string fraction;
    for (int j = 1; j <= decimals; ++j)
        fraction.push_back(d.IsZero() ? '0' : digitAt(d.Exponent + j));
    return integer + "." + fraction;
}

std::string GeneralText(TDecimal d, int precision, int exponentDigits) {
    // Round before choosing the form, since a carry can raise the exponent: 999.9 with precision 3
    // becomes 1000, whose exponent 3 calls for "1E3".
    RoundDigits(d, precision);
    if (!d.IsZero() && (d.Exponent >= precision || d.Exponent < -4))
        return ScientificText(d, 0, exponentDigits, false);
    // Just enough decimals for the digits left: 12.5 has three digits and Exponent 1, so one
    // decimal. For 1200 the result is negative and is taken as 0.
    const int decimals = static_cast<int>(d.Digits.size()) - 1 - d.Exponent;
    return FixedText(d, decimals < 0 ? 0 : decimals, false);
}

template <class T>
T ClampToInteger(double value) {
    // Both ends are powers of two, so these doubles are exact.
    constexpr double lowest = static_cast<double>(std::numeric_limits<T>::min());
    // One past the largest T. Comparing with the maximum itself would mislead for 64 bits, where
    // it is not exact as a double and rounds to this same value.
    constexpr double beyond = -lowest;
    // Must come before the cast: a NaN fails both comparisons below and would reach it, which is
    // undefined behaviour.
    if (std::isnan(value)) return 0;
    if (value >= beyond) return std::numeric_limits<T>::max();
    if (value < lowest) return std::numeric_limits<T>::min();
    return static_cast<T>(value);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view StripBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decimal text must fit the signed range; "$" hexadecimal text fills the unsigned range of the same width
// and is taken as its two's complement, so "$FFFFFFFF" is -1 for a 32-bit integer.
template <class T>
std::optional<T> ParseInteger(std::string_view text, bool allowHex) {
    using U = std::make_unsigned_t<T>;
    text = StripBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    U magnitude = 0;
    if (text[0] == '$') {
        if (!allowHex) return std::nullopt;
        text.remove_prefix(1);
        if (text.empty()) return std::nullopt;
        for (char c : text) {
            const int v = HexValue(c);
            // Tested before the shift, so that no set bit is pushed out. Leading zeros are
            // harmless, as the check is on the value and not on the number of digits.
            if (v < 0 || magnitude > (std::numeric_limits<U>::max() >> 4)) return std::nullopt;
            magnitude = static_cast<U>((magnitude << 4) | static_cast<U>(v));
        }
        if constexpr (std::is_signed_v<T>) {
            const T value = static_cast<T>(magnitude);
            if (!negative) return value;
            // The minimum has no positive counterpart in T, so "-$80000000" is refused for 32
            // bits, while "-$FFFFFFFF" gives 1.
            if (value == std::numeric_limits<T>::min()) return std::nullopt;
            return static_cast<T>(-value);
        } else {
            if (negative && magnitude != 0) return std::nullopt;
            return static_cast<T>(magnitude);
        }
    }
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto v = static_cast<U>(c - '0');
        // Tests magnitude * 10 + v without overflowing. For 32 bits, 429496729 may still take a 5
        // (4294967295), but with a 6 the bound falls to 429496728 and the text is refused.
        if (magnitude > (std::numeric_limits<U>::max() - v) / 10) return std::nullopt;
        magnitude = static_cast<U>(magnitude * 10 + v);
    }
    if constexpr (std::is_signed_v<T>) {
        const auto limit = static_cast<U>(std::numeric_limits<T>::max());
        if (negative) {
            // The negative side reaches one further than the positive: -2147483648 fits in 32
            // bits, 2147483648 does not.
            if (magnitude > limit + 1) return std::nullopt;
            return static_cast<T>(U(0) - magnitude); // two's complement negation, also for the minimum
        }
        if (magnitude > limit) return std::nullopt;
        return static_cast<T>(magnitude);
    } else {
        if (negative && magnitude != 0) return std::nullopt;
        return static_cast<T>(magnitude);
    }
}

} // namespace

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
    if (std::isnan(value)) return "Nan";
    if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
    if (precision < 1) precision = 1;
    if (digits < 0) digits = 0;
    TDecimal d = ToDecimal(std::fabs(value));
    std::string text;
    switch (format) {
    case ffGeneral:
        text = GeneralText(d, precision, digits);
        break;
    case ffExponent:
        RoundDigits(d, precision);
        text = ScientificText(d, precision, digits, true);
        break;
    case ffFixed:
    case ffNumber: {
        // The precision only chooses the form, on a copy. The decimals below are rounded from the
        // unrounded digits, so that no value is rounded twice.
        TDecimal rounded = d;
        RoundDigits(rounded, precision);
        if (!rounded.IsZero() && rounded.Exponent >= precision) {
            // Digits past the 15th would only show the binary representation's noise.
            text = GeneralText(d, precision < 15 ? precision : 15, 0);
        } else {
            // Turns decimals into significant digits: 1234.567 with two decimals has Exponent 3,
            // so it keeps 3 + 1 + 2 = 6 digits and gives 1234.57. Below 1 the count can be zero or
            // negative, which RoundDigits handles.
            RoundDigits(d, d.IsZero() ? 1 : d.Exponent + 1 + digits);
            text = FixedText(d, digits, format == ffNumber);
        }
        break;
    }
    }
    // The sign goes on only if a nonzero digit is left: -0.001 with two decimals is "0.00".
    if (value < 0 && text.find_first_not_of("0.,E+-") != std::string::npos) text.insert(0, 1, '-');
    return text;
}

std::string FloatToStr(double value) {
    return FloatToStrF(value, ffGeneral, 15, 0);
}

std::optional<int64_t> ParseInt64(std::string_view text, bool allowHex) {
    return ParseInteger<int64_t>(text, allowHex);
}

std::optional<int32_t> ParseInt32(std::string_view text, bool allowHex) {
    return ParseInteger<int32_t>(text, allowHex);
}

std::optional<uint32_t> ParseUInt32(std::string_view text, bool allowHex) {
    return ParseInteger<uint32_t>(text, allowHex);
}

// Takes the "$" form too, so "$10" is 16; text that is malformed or out of range gives def.
int32_t StrToIntDef(std::string_view text, int32_t def) {
    return ParseInt32(text, true).value_or(def);
}

std::optional<double> ParseFloat(std::string_view text) {
    text = StripBlanks(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Check the grammar ourselves: from_chars also takes "inf", "nan" and hexadecimal forms.
    size_t i = 0;
    size_t mantissaDigits = 0;
    int magnitude = 0; // the decimal exponent of the first significant digit, before the "E" part
    bool seenSignificant = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Leading zeros do not count towards the magnitude: "0012.5" gives 1 and, in the loop
        // after the point, "0.005" gives -3.
        if (text[i] != '0' || seenSignificant) {
            if (seenSignificant) ++magnitude;
            seenSignificant = true;
        }
        ++i;
        ++mantissaDigits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        int position = -1;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (!seenSignificant && text[i] != '0') {
                seenSignificant = true;
                magnitude = position;
            }
            --position;
            ++i;
            ++mantissaDigits;
        }
    }
    // One digit on either side of the point is enough, so "5." and ".5" pass this check, while "."
    // and "E5" do not.
    if (mantissaDigits == 0) return std::nullopt;
    long exponent = 0;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            expNegative = text[i] == '-';
            ++i;
        }
        const size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Stops growing after six digits, so that a long exponent cannot overflow; the
            // remaining digits are still read and checked.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (i == start) return std::nullopt;
        if (expNegative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The same error code reports too large and too small, so the decimal exponent tells them
    // apart: "1E400" gives nullopt and "1E-400" gives 0.
    if (result.ec == std::errc::result_out_of_range) {
        if (seenSignificant && magnitude + exponent > 0) return std::nullopt; // beyond the largest double
        value = 0;                                                            // below the smallest one
    } else if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// std::nearbyint follows the thread's current rounding mode; the result is half to even under the
// default one.
double RoundHalfEven(double value) {
    return std::nearbyint(value);
}

int64_t RoundToInt64(double value) {
    return ClampToInteger<int64_t>(RoundHalfEven(value));
}
// Rounding comes before clamping: 2147483647.6 becomes 2147483648, which is past the range and
// gives 2147483647.
int32_t RoundToInt32(double value) {
    return ClampToInteger<int32_t>(RoundHalfEven(value));
}
int64_t Trunc(double value) {
    return ClampToInteger<int64_t>(std::trunc(value));
}
// Cuts towards zero, so -2.7 gives -2, where FloorToInt32 gives -3.
int32_t TruncToInt32(double value) {
    return ClampToInteger<int32_t>(std::trunc(value));
}
int64_t Floor(double value) {
    return ClampToInteger<int64_t>(std::floor(value));
}
int32_t FloorToInt32(double value) {
    return ClampToInteger<int32_t>(std::floor(value));
}

} // namespace tolvane
