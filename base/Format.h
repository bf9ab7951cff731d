#pragma once
// Positional text formatting with the system's own format strings ("%0:d", "%1:s", "%.2x", "%0:.0f").

#include <cstdint>
#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace tolvane {

// One argument of Format: an integer, a float or a text.
class FormatArg {
public:
    // A char is a one-character text; other integers keep their sign.
    template <std::integral T>
    FormatArg(T v) : value_(convert(v)) {}
    FormatArg(double v) : value_(v) {}
    FormatArg(float v) : value_(static_cast<double>(v)) {}
    FormatArg(const char* v) : value_(std::string(v ? v : "")) {}
    FormatArg(std::string_view v) : value_(std::string(v)) {}
    FormatArg(const std::string& v) : value_(v) {}

    const std::variant<int64_t, uint64_t, double, std::string>& value() const { return value_; }

private:
    using Value = std::variant<int64_t, uint64_t, double, std::string>;
    template <std::integral T>
    static Value convert(T v) {
        if constexpr (std::is_same_v<T, char>)
            return std::string(1, v);
        else if constexpr (std::is_same_v<T, bool> || std::is_signed_v<T>)
            return static_cast<int64_t>(v);
        else
            return static_cast<uint64_t>(v);
    }

    Value value_;
};

// Directives: "%" [index ":"] ["-"] [width] ["." precision] type, type one of d u x s f g e n m p;
// "%%" is a percent sign. Without an index the next argument is taken. A malformed directive, an index
// past the arguments or an argument of the wrong kind throws tolvane::Error.
std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args = {});

} // namespace tolvane
