/*
 * Checks how a TMapLabel is built by Create and carried to JSON and back. ToJson writes the
 * members in a fixed order, with font styles as booleans and alignments as names. FromJson
 * overwrites the whole label: a member that is missing or of the wrong type ends up at its zero
 * value, without an error and without keeping the old content. Some tests therefore start from a
 * filled label, to tell the two apart.
 */
#include "model/MapLabel.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(MapLabelTest, CreateFillsTheDrawingDefaults) {
    const TMapLabel label = TMapLabel::Create("Sound", {1.0F, 2.0F}, taCenter);
    EXPECT_EQ(label.Name, "Sound");
    EXPECT_EQ(label.Anchor, (TPointF{1.0F, 2.0F}));
    EXPECT_EQ(label.Size, 1.0F);
    EXPECT_TRUE(label.Style.IsEmpty());
    EXPECT_EQ(label.Color, 0x20000000);
    EXPECT_EQ(label.HAlign, taCenter);
    EXPECT_EQ(label.VAlign, taVerticalCenter);
    EXPECT_EQ(label.Orientation, 0);
}

TEST(MapLabelTest, JsonFormHasItsMembersInOrder) {
    TMapLabel label = TMapLabel::Create("North \"Sea\"", {0.1F, -2.25F}, taRightJustify);
    label.Style = TFontStyles({fsBold, fsUnderline});
    label.Orientation = -30;
    // Color 0x20000000 is written in decimal as 536870912, and 0.1F as the short 0.1 rather than
    // the longer digits of its value as a double.
    EXPECT_EQ(label.ToJson(),
              R"({"Name":"North \"Sea\"","Anchor":{"x":0.1,"y":-2.25},"Size":1,"Bold":true,"Italic":false,)"
              R"("Underline":true,"Color":536870912,"HAlign":"taRightJustify","VAlign":"taVerticalCenter",)"
              R"("Orientation":-30})");
}

TEST(MapLabelTest, RoundTripLosesOnlyStrikeOut) {
    TMapLabel label = TMapLabel::Create("Isle", {12.75F, 3.1F}, taLeftJustify);
    label.Size = 0.8F;
    label.Style = TFontStyles({fsItalic, fsStrikeOut});
    label.Color = 0x00FF8000;
    label.VAlign = taAlignBottom;
    label.Orientation = 270;

    TMapLabel read;
    read.FromJson(label.ToJson());
    // The JSON has no member for fsStrikeOut, so it is taken out before the labels are compared.
    label.Style.Exclude(fsStrikeOut);
    EXPECT_EQ(read, label);
}

TEST(MapLabelTest, TextThatIsNoJsonObjectGivesTheZeroValues) {
    for (const char* text : {"", "not json", "[1,2]", "\"Name\"", "{\"Name\":"}) {
        TMapLabel label = TMapLabel::Create("Old", {5.0F, 5.0F}, taCenter);
        label.FromJson(text);
        EXPECT_EQ(label, TMapLabel()) << text;
        // Pins the zeros themselves, which equality with TMapLabel() does not show; Create had set
        // 0x20000000 and 1.
        EXPECT_EQ(label.Color, 0) << text;
        EXPECT_EQ(label.Size, 0.0F) << text;
    }
}

TEST(MapLabelTest, MissingMembersKeepTheZeroValues) {
    TMapLabel label = TMapLabel::Create("Old", {5.0F, 5.0F}, taCenter);
    // X is missing inside Anchor and falls back to 0 on its own, while Y is read as 4.
    label.FromJson(R"({"Name":"Cape","Anchor":{"y":4}})");
    TMapLabel expected;
    expected.Name = "Cape";
    expected.Anchor.Y = 4.0F;
    EXPECT_EQ(label, expected);
}

TEST(MapLabelTest, AlignmentNamesAreReadWithoutCase) {
    const struct {
        const char* json;
        TAlignment hAlign;
        TVerticalAlignment vAlign;
    } cases[] = {
        {R"({"HAlign":"tacenter","VAlign":"TAALIGNBOTTOM"})", taCenter, taAlignBottom},
        {R"({"HAlign":"taRightJustify","VAlign":"taVerticalCenter"})", taRightJustify, taVerticalCenter},
        {R"({"HAlign":"centre","VAlign":"middle"})", taLeftJustify, taAlignTop},
        {R"({"HAlign":2,"VAlign":true})", taLeftJustify, taAlignTop},
    };
    // An unknown name and a value that is not text give the same fallback, taLeftJustify and
    // taAlignTop; the number 2 is not taken as an ordinal.
    for (const auto& c : cases) {
        TMapLabel label;
        label.FromJson(c.json);
        EXPECT_EQ(label.HAlign, c.hAlign) << c.json;
        EXPECT_EQ(label.VAlign, c.vAlign) << c.json;
    }
}

TEST(MapLabelTest, MembersOfTheWrongTypeReadAsZero) {
    const struct {
        const char* json;
        TGraphicsColor color;
        int16_t orientation;
    } cases[] = {
        {R"({"Color":255,"Orientation":90})", 255, 90},
        {R"({"Color":-1,"Orientation":-90})", -1, -90},
        {R"({"Color":3.5,"Orientation":2.5})", 0, 0},
        {R"({"Color":"255","Orientation":"90"})", 0, 0},
        {R"({"Color":4294967296,"Orientation":70000})", 0, 4464}, // the orientation keeps its low 16 bits
        {R"({"Color":2147483647,"Orientation":-32768})", 2147483647, -32768},
    };
    // Fractions and quoted numbers are not converted: 3.5 and "255" both read as 0. An orientation
    // of 70000 becomes 70000 - 65536 = 4464.
    for (const auto& c : cases) {
        TMapLabel label;
        label.FromJson(c.json);
        EXPECT_EQ(label.Color, c.color) << c.json;
        EXPECT_EQ(label.Orientation, c.orientation) << c.json;
    }

    TMapLabel label;
    // Neither 1 nor "true" counts as true, and an array is not read as a point.
    label.FromJson(R"({"Name":7,"Anchor":[1,2],"Size":"big","Bold":1,"Italic":"true","Underline":null})");
    EXPECT_EQ(label, TMapLabel());
}

} // namespace
} // namespace tolvane
