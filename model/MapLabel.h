#pragma once
// Texts drawn on a map board, the plain graphics value types they carry, and their JSON form.

#include "model/EnumSet.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

// A point of the map in the coordinates of the tile positions.
struct TPointF {
    float X = 0.0F;
    float Y = 0.0F;

    friend bool operator==(const TPointF&, const TPointF&) = default;
};

enum TFontStyle : int32_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TEnumSet<TFontStyle, 4>;

// A colour value; clDefault stands for the default colour of the drawing.
using TGraphicsColor = int32_t;
inline constexpr TGraphicsColor clDefault = 0x20000000;

enum TAlignment : int32_t { taLeftJustify, taRightJustify, taCenter };
inline constexpr std::array<std::string_view, 3> AlignmentNames{"taLeftJustify", "taRightJustify",
                                                                "taCenter"};

enum TVerticalAlignment : int32_t { taAlignTop, taAlignBottom, taVerticalCenter };
inline constexpr std::array<std::string_view, 3> VerticalAlignmentNames{"taAlignTop", "taAlignBottom",
                                                                        "taVerticalCenter"};

std::string ToString(TAlignment alignment);
std::string ToString(TVerticalAlignment alignment);

// One text of a map. A default-built label holds the zero values that reading JSON starts from.
struct TMapLabel {
    std::string Name;
    TPointF Anchor;
    float Size = 0.0F;
    TFontStyles Style;
    TGraphicsColor Color = 0;
    TAlignment HAlign = taLeftJustify;
    TVerticalAlignment VAlign = taAlignTop;
    int16_t Orientation = 0; // degrees

    // Size 1.0, no style, the default colour, centred vertically, not rotated.
    static TMapLabel Create(std::string_view name, TPointF anchor, TAlignment hAlign);

    // {"Name":..,"Anchor":{"x":..,"y":..},"Size":..,"Bold":..,"Italic":..,"Underline":..,"Color":..,
    //  "HAlign":"taCenter","VAlign":"taVerticalCenter","Orientation":..}; fsStrikeOut is not written.
    std::string ToJson() const;
    // Starts from the zero values and takes every member that is present and readable; text that is not
    // a JSON object leaves the zero values. Alignment names are read without ASCII case; an unknown name
    // keeps the zero value. "Color" and "Orientation" that are not integers read as 0.
    void FromJson(std::string_view text);

    friend bool operator==(const TMapLabel&, const TMapLabel&) = default;
};

} // namespace tolvane
