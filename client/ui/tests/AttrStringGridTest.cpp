/*
 * Checks which font, brush and text style a grid cell ends up with, what a change asks to repaint,
 * and what survives the XML file or the deletion of a row. The attribute tests rest on one
 * distinction: the Get calls hand out something usable for a cell that has nothing of its own,
 * while FindAttributes returns null until a value has really been set. The file tests write with
 * one grid and load into another, so that nothing left in memory can stand in for a value that was
 * not saved.
 */
#include "client/ui/AttrStringGrid.h"

#include "base/Error.h"
#include "client/ui/tests/StandaloneWindowsSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace tolvane {
namespace {

// Counts what a change asks to repaint.
class TCountingGrid : public TAttrStringGrid {
public:
    // Calls of each repaint hook since the last ResetCounts. The overrides still call the base
    // class, so the grid under test behaves as it would without the counting.
    int Cells = 0, Cols = 0, Rows = 0, Whole = 0;

protected:
    void InvalidateCell(int32_t col, int32_t row) override {
        ++Cells;
        TAttrStringGrid::InvalidateCell(col, row);
    }
    void InvalidateCol(int32_t col) override {
        ++Cols;
        TAttrStringGrid::InvalidateCol(col);
    }
    void InvalidateRow(int32_t row) override {
        ++Rows;
        TAttrStringGrid::InvalidateRow(row);
    }
    void InvalidateGrid() override {
        ++Whole;
        TAttrStringGrid::InvalidateGrid();
    }
};

// Gives each test a fresh 4 by 4 grid in which column 0 and row 0 are the fixed ones, and a file
// path of its own process.
class AttrStringGridTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::WindowsApplication();
        grid.SetColCount(4);
        grid.SetRowCount(4);
        // The process id keeps test programs that run at the same time from overwriting each
        // other's file.
        file =
            (std::filesystem::temp_directory_path() / ("tolvane_grid_" + std::to_string(getpid()) + ".xml"))
                .string();
    }
    // Removing a file that does not exist is no error, so tests that never save need no special
    // case.
    void TearDown() override { std::filesystem::remove(file); }
    void ResetCounts() { grid.Cells = grid.Cols = grid.Rows = grid.Whole = 0; }

    // Members are initialised in the order of declaration, so this one must stay above grid: Qt
    // needs its application object before a widget is constructed, and SetUp runs only after both.
    const bool applicationReady_ = (testing::WindowsApplication(), true); // before any widget
    TCountingGrid grid;
    std::string file;
};

TEST_F(AttrStringGridTest, CellsWithoutAttributesUseTheGridsDefaults) {
    // Compares addresses, not values: a cell without a font of its own shares the grid's font
    // object instead of getting a copy.
    EXPECT_EQ(&grid.GetCellFont(2, 2), &grid.Font());
    EXPECT_EQ(grid.GetCellBrush(2, 2).Color(), clWindow);
    const TGridTextStyleRecord& style = grid.GetCellTextStyle(2, 2).TextStyle();
    EXPECT_EQ(style.Alignment, 0);
    EXPECT_EQ(style.Layout, 0);
    EXPECT_TRUE(style.WordBreak);
    EXPECT_TRUE(style.Clipping);
    EXPECT_FALSE(style.SingleLine);
    // A cell is fixed when either index is 0, so the corner, the top row and the left column all
    // take the fixed font and colour.
    for (const auto& [col, row] : {std::pair{0, 0}, {2, 0}, {0, 2}}) {
        EXPECT_EQ(&grid.GetCellFont(col, row), &grid.FixedCellsFont());
        EXPECT_EQ(grid.GetCellBrush(col, row).Color(), clBtnFace);
    }
    // With the last argument true the cell is painted white on black, but only while
    // FocusRectVisible is on; switched off, the same call gives the ordinary background again.
    EXPECT_EQ(grid.PrepareCanvas(2, 2, false).BrushColor, grid.palette().color(QPalette::Base));
    EXPECT_EQ(grid.PrepareCanvas(2, 2, true).BrushColor, QColor(Qt::black));
    EXPECT_EQ(grid.PrepareCanvas(2, 2, true).FontColor, QColor(Qt::white));
    grid.FocusRectVisible = false;
    EXPECT_EQ(grid.PrepareCanvas(2, 2, true).BrushColor, grid.palette().color(QPalette::Base));

    ResetCounts();
    // The fixed colour shows in a whole row and a whole column, and the grid answers with a single
    // repaint of everything.
    grid.SetFixedColor(0x00FFFF);
    EXPECT_EQ(grid.GetCellBrush(1, 0).Color(), 0x00FFFFu);
    EXPECT_EQ(grid.Whole, 1);
}

TEST_F(AttrStringGridTest, ChangingAProxyGivesTheCellItsOwnAttributeAndRepaintsOnlyIt) {
    // These pointers are proxies that show the defaults. Asking for them must not create anything,
    // which is why FindAttributes still returns null below.
    TAttributeRefs a = grid.GetCellAttributes(2, 1);
    ASSERT_NE(a.Font, nullptr);
    ASSERT_NE(a.Brush, nullptr);
    ASSERT_NE(a.TextStyle, nullptr);
    EXPECT_EQ(a.Brush->Color(), clWindow);
    EXPECT_EQ(grid.FindAttributes(akCell, 2, 1), nullptr);

    ResetCounts();
    // The first write through the proxy stores a brush for cell (2, 1). That brush is a separate
    // object from the proxy, and the font, which was not touched, stays unset.
    a.Brush->SetColor(0x0000FF);
    EXPECT_EQ(grid.Cells, 1);
    EXPECT_EQ(grid.Cols + grid.Rows + grid.Whole, 0);
    const TCellAttributes* own = grid.FindAttributes(akCell, 2, 1);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own->Brush, nullptr);
    EXPECT_NE(own->Brush.get(), a.Brush);
    EXPECT_EQ(own->Font, nullptr);
    EXPECT_EQ(grid.GetCellBrush(2, 1).Color(), 0x0000FFu);
    EXPECT_EQ(grid.GetCellBrush(2, 2).Color(), clWindow);

    // A second request mixes the two kinds: the brush is now the cell's own object, the font is
    // the same proxy as before.
    TAttributeRefs b = grid.GetCellAttributes(2, 1);
    EXPECT_EQ(b.Brush, own->Brush.get());
    EXPECT_EQ(b.Font, a.Font); // still the proxy
    ResetCounts();
    // One change goes through a proxy and one straight to the stored brush; each asks for one cell
    // repaint, hence 2. Cell (2, 2) staying plain shows that the proxy did not write to the grid's
    // shared font.
    b.Font->SetBold(true);
    b.Brush->SetColor(0x00FF00);
    EXPECT_EQ(grid.Cells, 2);
    EXPECT_TRUE(grid.GetCellFont(2, 1).Bold());
    EXPECT_FALSE(grid.GetCellFont(2, 2).Bold());
    EXPECT_EQ(grid.PrepareCanvas(2, 1, false).BrushColor, QColor(0, 255, 0));

    // A column's attributes repaint the column.
    ResetCounts();
    grid.GetAttributes(akFixedColumn, 3, 0).Brush->SetColor(0xFF0000);
    EXPECT_EQ(grid.Cols, 1);
    EXPECT_EQ(grid.GetCellBrush(3, 0).Color(), 0xFF0000u);
}

// Cell (2, 2) lies in both column 2 and row 2 and gets "ColumnFont"; (2, 3) has its own font,
// which beats the column's. Fixed cells stand apart: (2, 0) and (0, 2) keep an empty font name
// although column 2 and row 2 have fonts, because they look only to the fixed column and fixed row
// attributes.
TEST_F(AttrStringGridTest, ACellOutranksItsColumnAndTheColumnItsRow) {
    grid.GetAttributes(akRow, 0, 2).Font->SetName("RowFont");
    grid.GetAttributes(akColumn, 2, 0).Font->SetName("ColumnFont");
    grid.GetCellAttributes(2, 3).Font->SetName("CellFont");
    grid.GetAttributes(akFixedColumn, 2, 0).Brush->SetColor(0x111111);
    grid.GetAttributes(akFixedRow, 0, 2).Brush->SetColor(0x222222);
    struct TCase {
        int32_t Col, Row;
        std::string Font;
    };
    const TCase cases[] = {{2, 3, "CellFont"}, {2, 2, "ColumnFont"}, {2, 1, "ColumnFont"}, {1, 2, "RowFont"},
                           {3, 2, "RowFont"},  {1, 1, ""},           {2, 0, ""},           {0, 2, ""}};
    for (const TCase& c : cases)
        EXPECT_EQ(grid.GetCellFont(c.Col, c.Row).Name(), c.Font) << c.Col << "," << c.Row;
    EXPECT_EQ(grid.GetCellBrush(2, 0).Color(), 0x111111u);
    EXPECT_EQ(grid.GetCellBrush(0, 2).Color(), 0x222222u);
    EXPECT_EQ(grid.GetCellBrush(0, 0).Color(), clBtnFace); // corner: neither column 0 nor row 0 has one
    EXPECT_EQ(grid.GetCellBrush(2, 2).Color(), clWindow);
}

TEST_F(AttrStringGridTest, AttributesAndTextsRoundTripThroughTheXmlFile) {
    // The characters <, > and & have a meaning in XML, so this text comes back unchanged only if
    // it is escaped on saving.
    grid.SetCell(1, 2, "hello <&>");
    TGridFont font;
    font.SetName("Serif");
    font.SetHeight(17);
    font.SetColor(clInfoBk);
    font.SetItalic(true);
    TGridBrush brush;
    brush.SetColor(0x123456);
    brush.SetStyle(TGridBrush::bsClear);
    TGridTextStyle style;
    style.SetSingleLine(true);
    style.SetAlignment(2);
    grid.SetAttributes(akCell, 1, 2, {&font, &brush, &style});
    // A null part means "not set". It must still be missing after loading rather than filled with
    // a default, or it would hide the values of lower rank; the checks on column 3 below cover
    // this.
    grid.SetAttributes(akColumn, 3, 0, {nullptr, &brush, nullptr});
    grid.SetAttributes(akFixedColumn, 3, 0, {&font, nullptr, nullptr});
    grid.SetAttributes(akRow, 0, 1, {nullptr, nullptr, &style});
    grid.SetAttributes(akFixedRow, 0, 2, {nullptr, &brush, nullptr});
    grid.SaveToFile(file);

    TAttrStringGrid loaded;
    loaded.LoadFromFile(file);
    EXPECT_EQ(loaded.ColCount(), 4);
    EXPECT_EQ(loaded.Cell(1, 2), "hello <&>");
    const TCellAttributes* cell = loaded.FindAttributes(akCell, 1, 2);
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(cell->Font && cell->Brush && cell->TextStyle);
    EXPECT_TRUE(cell->Font->SameAs(font));
    EXPECT_EQ(cell->Brush->Color(), 0x123456u);
    EXPECT_EQ(cell->Brush->Style(), TGridBrush::bsClear);
    EXPECT_TRUE(cell->TextStyle->SingleLine());
    EXPECT_EQ(cell->TextStyle->Alignment(), 2);
    const TCellAttributes* column = loaded.FindAttributes(akColumn, 3, 0);
    ASSERT_NE(column, nullptr);
    EXPECT_TRUE(column->Brush && !column->Font && !column->TextStyle);
    ASSERT_NE(loaded.FindAttributes(akFixedColumn, 3, 0), nullptr);
    EXPECT_EQ(loaded.FindAttributes(akFixedColumn, 3, 0)->Font->Name(), "Serif");
    ASSERT_NE(loaded.FindAttributes(akRow, 0, 1), nullptr);
    EXPECT_TRUE(loaded.FindAttributes(akRow, 0, 1)->TextStyle->SingleLine());
    ASSERT_NE(loaded.FindAttributes(akFixedRow, 0, 2), nullptr);

    // Without attributes in the save options nothing of them is written or read.
    grid.SaveOptions = soDesign | soContent;
    grid.SaveToFile(file);
    TGridXmlConfig config;
    config.LoadFromFile(file);
    EXPECT_TRUE(config.HasValue("grid/saveoptions/attributes"));
    // The default passed here is true, so a false result can only come from the file.
    EXPECT_FALSE(config.GetValue("grid/saveoptions/attributes", true));
    EXPECT_EQ(config.ChildCount("grid/attributes"), 0);
    TAttrStringGrid plain;
    plain.LoadFromFile(file);
    EXPECT_EQ(plain.Cell(1, 2), "hello <&>");
    EXPECT_EQ(plain.FindAttributes(akCell, 1, 2), nullptr);
}

TEST_F(AttrStringGridTest, BadFilesChangeNothingAndBadEntriesAreSkipped) {
    grid.SetCell(1, 1, "kept");
    // Well-formed but nested far deeper than any grid file: a few MB that must not exhaust the stack.
    std::string deep = "<CONFIG>";
    for (int i = 0; i < 200000; ++i)
        deep += "<grid>";
    for (int i = 0; i < 200000; ++i)
        deep += "</grid>";
    deep += "</CONFIG>";
    // An unclosed element, plain text, an empty file and the deep nesting must each throw before
    // the grid is touched, so the cell is checked after every one.
    for (const std::string& text :
         {std::string("<CONFIG><grid>"), std::string("not xml"), std::string(), deep}) {
        // The temporary stream closes at the end of this statement, so the text is fully written
        // before the load opens the file.
        std::ofstream(file, std::ios::trunc) << text;
        // The message is cut to 40 characters because the deep text has about 2.6 million (200000
        // times 6 + 7).
        EXPECT_THROW(grid.LoadFromFile(file), Error) << text.substr(0, 40);
        EXPECT_EQ(grid.Cell(1, 1), "kept");
    }
    EXPECT_THROW(grid.LoadFromFile(file + ".missing"), Error);

    // Indices outside the grid, absurd counts and unreadable values; the old form (version 2) of a column.
    std::ofstream(file, std::ios::trunc) << R"(<?xml version="1.0"?>
<CONFIG><grid version="2">
<design columncount="3" rowcount="999999999" fixedcols="1" fixedrows="1"/>
<saveoptions attributes="True"/>
<attributes>
 <columns columncount="2000000000"><column1 index="1" hasBrush="True"><brush><color value="clRed"/><style value="x"/></brush></column1>
  <column2 index="7" hasBrush="True"/></columns>
 <cells cellcount="3"><cell1 column="2" row="2" hasFont="True"><font><height value="huge"/><style><bold value="True"/></style></font></cell1>
  <cell2 column="-1" row="0" hasFont="True"/><cell3 column="9" row="1" hasBrush="True"/></cells>
</attributes></grid></CONFIG>)";
    // The row count is cut to kMaxLines. The unreadable style falls back to solid and the
    // unreadable height to 0, while the good colour and bold beside them are kept. The cell entry
    // with column -1 must not end up at (0, 0).
    TAttrStringGrid loaded;
    loaded.LoadFromFile(file);
    EXPECT_EQ(loaded.ColCount(), 3);
    EXPECT_EQ(loaded.RowCount(), TAttrStringGrid::kMaxLines);
    ASSERT_NE(loaded.FindAttributes(akColumn, 1, 0), nullptr);
    EXPECT_EQ(loaded.FindAttributes(akColumn, 1, 0)->Brush->Color(), 0x0000FFu);
    EXPECT_EQ(loaded.FindAttributes(akColumn, 1, 0)->Brush->Style(), TGridBrush::bsSolid);
    ASSERT_NE(loaded.FindAttributes(akCell, 2, 2), nullptr);
    EXPECT_TRUE(loaded.FindAttributes(akCell, 2, 2)->Font->Bold());
    EXPECT_EQ(loaded.FindAttributes(akCell, 2, 2)->Font->Height(), 0);
    EXPECT_EQ(loaded.FindAttributes(akCell, 0, 0), nullptr);
}

// A file of a full-sized grid holds one element per cell under one parent; reading or writing it must not
// walk that list again for every cell (a hundred thousand cells would take hours).
TEST_F(AttrStringGridTest, AGridOfAHundredThousandCellsRoundTrips) {
    TAttrStringGrid big;
    big.SetColCount(100);
    big.SetRowCount(1000);
    for (int32_t row = 0; row < 1000; ++row)
        for (int32_t col = 0; col < 100; ++col)
            big.SetCell(col, row, std::to_string(col) + ":" + std::to_string(row));
    // The last cell of the grid gets the attribute, so the far end of the list is covered as well
    // as the texts.
    big.GetCellAttributes(99, 999).Brush->SetColor(0x000042);
    big.SaveToFile(file);

    TAttrStringGrid loaded;
    loaded.LoadFromFile(file);
    EXPECT_EQ(loaded.Cell(0, 0), "0:0");
    EXPECT_EQ(loaded.Cell(57, 613), "57:613");
    EXPECT_EQ(loaded.Cell(99, 999), "99:999");
    ASSERT_NE(loaded.FindAttributes(akCell, 99, 999), nullptr);
    EXPECT_EQ(loaded.FindAttributes(akCell, 99, 999)->Brush->Color(), 0x000042u);
}

TEST(GridFontPixels, TheHeightsMagnitudeWithinWhatACellCanShow) {
    testing::WindowsApplication();
    // The sign is dropped and the result capped at 1000. INT32_MIN is listed because its magnitude
    // does not fit in 32 bits, so a plain negation would overflow.
    const std::pair<int32_t, int> cases[] = {{12, 12},     {-12, 12},         {1000, 1000},
                                             {1001, 1000}, {INT32_MAX, 1000}, {INT32_MIN, 1000}};
    for (const auto& [height, pixels] : cases) {
        TGridFont font;
        font.SetHeight(height);
        EXPECT_EQ(font.ToQFont(QFont()).pixelSize(), pixels) << height;
    }
}

// Row 1 loses both its row brush and the brush of cell (2, 1). The brush 0x000033 and the text
// "below" move from row 2 to row 1, and (2, 2) is left empty because the old row 3 had no
// attributes.
TEST_F(AttrStringGridTest, DeletingARowTakesItsAttributesAndMovesTheRowsBelow) {
    grid.GetAttributes(akRow, 0, 1).Brush->SetColor(0x000011);
    grid.GetCellAttributes(2, 1).Brush->SetColor(0x000022);
    grid.GetCellAttributes(2, 2).Brush->SetColor(0x000033);
    grid.SetCell(2, 2, "below");
    grid.DeleteRow(1);
    EXPECT_EQ(grid.RowCount(), 3);
    EXPECT_EQ(grid.FindAttributes(akRow, 0, 1), nullptr);
    ASSERT_NE(grid.FindAttributes(akCell, 2, 1), nullptr);
    EXPECT_EQ(grid.FindAttributes(akCell, 2, 1)->Brush->Color(), 0x000033u);
    EXPECT_EQ(grid.Cell(2, 1), "below");
    EXPECT_EQ(grid.FindAttributes(akCell, 2, 2), nullptr);
}

TEST(GridColorText, NamedColoursAndHexadecimalRoundTrip) {
    // Red is the low byte, so 0x0000FF is "clRed". A colour without a name is written as "$" and
    // eight hexadecimal digits.
    const std::pair<TGridColor, std::string> cases[] = {
        {0x0000FF, "clRed"}, {clInfoBk, "clInfoBk"}, {0x123456, "$00123456"}, {clGridNone, "clNone"}};
    for (const auto& [color, text] : cases) {
        EXPECT_EQ(GridColorToString(color), text);
        EXPECT_EQ(GridColorFromString(text), color);
    }
    // Reading is more lenient than writing: names ignore case and decimal numbers are accepted. A
    // "$" without digits or an unknown name gives no value instead of some default colour.
    EXPECT_EQ(GridColorFromString("CLRED"), 0x0000FFu);
    EXPECT_EQ(GridColorFromString("255"), 255u);
    EXPECT_EQ(GridColorFromString("$"), std::nullopt);
    EXPECT_EQ(GridColorFromString("clPink"), std::nullopt);
}

} // namespace
} // namespace tolvane
