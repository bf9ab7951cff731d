/*
 * Builds map labels and turns them into JSON text and back. ToJson and FromJson share the member
 * names and the alignment name arrays, so both sides must change together. Floats are written
 * through SingleToJsonNumber and read through JsonNumberToSingle, which keeps the numbers short
 * without losing the value. FromJson resets the label first and then checks each member on its
 * own, so one unusable member does not stop the others from being read.
 */
#include "model/MapLabel.h"

#include "base/JsonText.h"
#include "model/TLTypes.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tolvane {

namespace {

// The shortest decimal form of the single-precision value, so that 0.1F is written as 0.1 and not as the
// double nearest to it.
double SingleToJsonNumber(float value) {
    // Infinities and NaN have no digits to shorten and pass through unchanged.
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[64];
    // Without a precision, to_chars gives the fewest digits that still read back as the same
    // float; widening 0.1F directly would give 0.10000000149011612.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    // from_chars leaves its target alone on failure, so the widened value is the fallback.
    double result = static_cast<double>(value);
    std::from_chars(buffer, written.ptr, result);
    return result;
}

// A JSON number as a single-precision value; magnitudes beyond its range become infinities.
float JsonNumberToSingle(const Json& value) {
    const double number = value.get<double>();
    if (std::isnan(number)) return std::numeric_limits<float>::quiet_NaN();
    // The bounds are tested before the cast, because casting a double beyond the float range is
    // undefined: 1e39 becomes infinity here.
    if (number > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (number < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(number);
}

// A null pointer, the number 1 and the text "true" all count as false.
bool IsTrue(const Json* value) {
    return value && value->is_boolean() && value->get<bool>();
}

} // namespace

std::string ToString(TAlignment alignment) {
    return EnumName(AlignmentNames, alignment);
}
std::string ToString(TVerticalAlignment alignment) {
    return EnumName(VerticalAlignmentNames, alignment);
}

// These starting values differ from the ones FromJson falls back to: "{}" gives Size 0 and Color
// 0, not 1.0 and clDefault.
TMapLabel TMapLabel::Create(std::string_view name, TPointF anchor, TAlignment hAlign) {
    TMapLabel label;
    label.Name = std::string(name);
    label.Anchor = anchor;
    label.Size = 1.0F;
    label.Color = clDefault;
    label.HAlign = hAlign;
    label.VAlign = taVerticalCenter;
    label.Orientation = 0;
    return label;
}

std::string TMapLabel::ToJson() const {
    Json anchor = Json::object();
    anchor["x"] = SingleToJsonNumber(Anchor.X);
    anchor["y"] = SingleToJsonNumber(Anchor.Y);

    Json root = Json::object();
    root["Name"] = Name;
    root["Anchor"] = std::move(anchor);
    root["Size"] = SingleToJsonNumber(Size);
    root["Bold"] = Style.Contains(fsBold);
    root["Italic"] = Style.Contains(fsItalic);
    root["Underline"] = Style.Contains(fsUnderline);
    root["Color"] = Color;
    root["HAlign"] = ToString(HAlign);
    root["VAlign"] = ToString(VAlign);
    root["Orientation"] = static_cast<int32_t>(Orientation);
    return JsonToText(root);
}

void TMapLabel::FromJson(std::string_view text) {
    *this = TMapLabel();
    const std::optional<Json> parsed = ParseJsonText(text);
    if (!parsed || !parsed->is_object()) return;
    const Json& root = *parsed;

    if (const Json* name = JsonMember(root, "Name"); name && name->is_string())
        Name = name->get<std::string>();
    if (const Json* anchor = JsonMember(root, "Anchor"); anchor && anchor->is_object()) {
        // The coordinates are read separately: {"x":5} alone gives the anchor (5, 0).
        if (const Json* x = JsonMember(*anchor, "x"); x && x->is_number()) Anchor.X = JsonNumberToSingle(*x);
        if (const Json* y = JsonMember(*anchor, "y"); y && y->is_number()) Anchor.Y = JsonNumberToSingle(*y);
    }
    if (const Json* size = JsonMember(root, "Size"); size && size->is_number())
        Size = JsonNumberToSingle(*size);
    // Style is empty after the reset, so a false or missing flag needs no step of its own.
    if (IsTrue(JsonMember(root, "Bold"))) Style.Include(fsBold);
    if (IsTrue(JsonMember(root, "Italic"))) Style.Include(fsItalic);
    if (IsTrue(JsonMember(root, "Underline"))) Style.Include(fsUnderline);
    if (const Json* color = JsonMember(root, "Color"); color && color->is_number_integer()) {
        // A colour outside the 32-bit range is no colour of ours: it reads as 0 like any other bad value.
        if (color->is_number_unsigned()) {
            // Read as 64 bits unsigned, so 4294967295 is seen as too large and leaves Color at 0
            // rather than wrapping to -1.
            const auto value = color->get<uint64_t>();
            if (value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                Color = static_cast<TGraphicsColor>(value);
        } else {
            const auto value = color->get<int64_t>();
            if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
                Color = static_cast<TGraphicsColor>(value);
        }
    }
    if (const Json* hAlign = JsonMember(root, "HAlign"); hAlign && hAlign->is_string())
        HAlign = EnumFromName<TAlignment>(AlignmentNames, hAlign->get<std::string>());
    if (const Json* vAlign = JsonMember(root, "VAlign"); vAlign && vAlign->is_string())
        VAlign = EnumFromName<TVerticalAlignment>(VerticalAlignmentNames, vAlign->get<std::string>());
    if (const Json* orientation = JsonMember(root, "Orientation");
        orientation && orientation->is_number_integer()) {
        // Kept in 16 bits: the low 16 bits of the two's-complement value.
        const auto bits = static_cast<uint16_t>(orientation->get<uint64_t>() & 0xFFFFU);
        // 65446 is 0xFFA6 and comes out as -90, the same as -90 itself; 65536 comes out as 0.
        Orientation = static_cast<int16_t>(bits);
    }
}

} // namespace tolvane
