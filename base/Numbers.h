#pragma once
// Locale-free number conversions and the rounding rules of the system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The general float format: at most 15 significant digits, "." as separator, exponent as "1E20"/"1E-5"
// (no "+", no leading zeros), "0" for zero, "Inf"/"-Inf"/"Nan" for the special values.
std::string FloatToStr(double value);

// The float formats behind FloatToStr and Format: decimal digits are rounded half away from zero, and a
// result that rounds to zero never carries a minus sign.
//   ffGeneral:  at most `precision` significant digits, trailing zeros dropped; exponent form when the
//               decimal exponent is >= precision or < -4, the exponent with at least `digits` digits.
//   ffExponent: "d.ddd" with `precision` significant digits, then "E", a sign and at least `digits` digits.
//   ffFixed:    `digits` decimals; exponent form (as ffGeneral, at most 15 digits) when the exponent is
//               >= precision.
//   ffNumber:   as ffFixed, with "," between groups of three integer digits.
enum TFloatFormat : int32_t { ffGeneral, ffExponent, ffFixed, ffNumber };
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);

// Integers: optional blanks around, optional sign, decimal digits; "$" followed by hex digits only when
// allowHex. Out-of-range or malformed text gives nullopt.
std::optional<int64_t> ParseInt64(std::string_view text, bool allowHex = false);
std::optional<int32_t> ParseInt32(std::string_view text, bool allowHex = false);
std::optional<uint32_t> ParseUInt32(std::string_view text, bool allowHex = false);
int32_t StrToIntDef(std::string_view text, int32_t def);

// Floats: optional blanks around, optional sign, digits with an optional "." fraction and "E" exponent.
// No "inf", "nan" or hexadecimal forms.
std::optional<double> ParseFloat(std::string_view text);

// Half to even (2.5 -> 2, 3.5 -> 4, -0.5 -> 0), as a double.
double RoundHalfEven(double value);

// Float to integer conversions that never cast a NaN or an out-of-range value: NaN gives 0, values past
// the range give the range's end.
int64_t RoundToInt64(double value); // half to even
int32_t RoundToInt32(double value); // half to even
int64_t Trunc(double value);
int32_t TruncToInt32(double value);
int64_t Floor(double value);
int32_t FloorToInt32(double value);

} // namespace tolvane
