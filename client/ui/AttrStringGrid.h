#pragma once
// A string grid whose cells, columns and rows can carry their own font, background and text style, kept
// with the grid's content in its XML file.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

// Colours are $BBGGRR (red in the low byte); values from $80000000 on name a colour of the system.
using TGridColor = uint32_t;
inline constexpr TGridColor clGridBlack = 0x000000;
inline constexpr TGridColor clGridWhite = 0xFFFFFF;
inline constexpr TGridColor clWindow = 0x80000005;
inline constexpr TGridColor clWindowText = 0x80000008;
inline constexpr TGridColor clHighlight = 0x8000000D;
inline constexpr TGridColor clHighlightText = 0x8000000E;
inline constexpr TGridColor clBtnFace = 0x8000000F;
inline constexpr TGridColor clBtnText = 0x80000012;
inline constexpr TGridColor clInfoText = 0x80000017;
inline constexpr TGridColor clInfoBk = 0x80000018;
inline constexpr TGridColor clGridNone = 0x1FFFFFFF;
inline constexpr TGridColor clGridDefault = 0x20000000;

// "clRed", "clBtnFace" … for the named colours, else "$00BBGGRR".
std::string GridColorToString(TGridColor color);
// The reverse; also plain decimal; nullopt for anything else.
std::optional<TGridColor> GridColorFromString(const std::string& text);

// Where a set of attributes lives: the grid's defaults (0 normal, 4 fixed, 7 selected cells), one cell (1),
// a column's or a row's normal cells (2, 3) or fixed cells (5, 6).
enum TAttributeKind : int32_t {
    akNormal = 0,
    akCell = 1,
    akColumn = 2,
    akRow = 3,
    akFixed = 4,
    akFixedColumn = 5,
    akFixedRow = 6,
    akSelected = 7
};

// The cell an attribute object belongs to, and who is told of its changes.
class TGridAttribute {
public:
    virtual ~TGridAttribute() = default;
    int32_t Col = 0;
    int32_t Row = 0;
    int32_t Kind = 0;
    std::function<void(TGridAttribute&)> OnChange;

protected:
    void Changed() {
        if (OnChange) OnChange(*this);
    }
};

class TGridFont : public TGridAttribute {
public:
    std::string Name() const { return name_; }
    void SetName(const std::string& value) { Set(name_, value); }
    // Pixels; 0 is the widget's size.
    int32_t Height() const { return height_; }
    void SetHeight(int32_t value) { Set(height_, value); }
    TGridColor Color() const { return color_; }
    void SetColor(TGridColor value) { Set(color_, value); }
    int32_t Charset() const { return charset_; }
    void SetCharset(int32_t value) { Set(charset_, value); }
    int32_t Pitch() const { return pitch_; }
    void SetPitch(int32_t value) { Set(pitch_, value); }
    bool Bold() const { return bold_; }
    void SetBold(bool value) { Set(bold_, value); }
    bool Italic() const { return italic_; }
    void SetItalic(bool value) { Set(italic_, value); }
    bool Underline() const { return underline_; }
    void SetUnderline(bool value) { Set(underline_, value); }
    bool StrikeOut() const { return strikeOut_; }
    void SetStrikeOut(bool value) { Set(strikeOut_, value); }
    // Takes every property, then tells of the change once.
    void Assign(const TGridFont& other);
    bool SameAs(const TGridFont& other) const;
    QFont ToQFont(const QFont& base) const;

private:
    template <class T>
    void Set(T& field, const T& value) {
        if (field == value) return;
        field = value;
        Changed();
    }
    std::string name_;
    int32_t height_ = 0;
    TGridColor color_ = clWindowText;
    int32_t charset_ = 1; // the default character set
    int32_t pitch_ = 0;
    bool bold_ = false;
    bool italic_ = false;
    bool underline_ = false;
    bool strikeOut_ = false;
};

class TGridBrush : public TGridAttribute {
public:
    enum TStyle : int32_t { bsSolid, bsClear };
    TGridColor Color() const { return color_; }
    void SetColor(TGridColor value) {
        if (color_ == value) return;
        color_ = value;
        Changed();
    }
    int32_t Style() const { return style_; }
    void SetStyle(int32_t value) {
        if (style_ == value) return;
        style_ = value;
        Changed();
    }
    void Assign(const TGridBrush& other);

private:
    TGridColor color_ = clGridWhite;
    int32_t style_ = bsSolid;
};

// Alignment: 0 left, 1 right, 2 centre; layout: 0 top, 1 centre, 2 bottom.
struct TGridTextStyleRecord {
    int32_t Alignment = 0;
    int32_t Layout = 0;
    bool SingleLine = false;
    bool Clipping = true;
    bool ExpandTabs = false;
    bool ShowPrefix = false;
    bool WordBreak = true;
    bool Opaque = false;
    bool SystemFont = false;
    bool RightToLeft = false;
    bool EndEllipsis = false;
    friend bool operator==(const TGridTextStyleRecord&, const TGridTextStyleRecord&) = default;
};

class TGridTextStyle : public TGridAttribute {
public:
    const TGridTextStyleRecord& TextStyle() const { return style_; }
    // Replaces the whole record without telling anyone.
    void SetTextStyle(const TGridTextStyleRecord& value) { style_ = value; }
    void Assign(const TGridTextStyle& other) { SetTextStyle(other.TextStyle()); }
    int32_t Alignment() const { return style_.Alignment; }
    void SetAlignment(int32_t value) { Set(style_.Alignment, value); }
    int32_t Layout() const { return style_.Layout; }
    void SetLayout(int32_t value) { Set(style_.Layout, value); }
    bool SingleLine() const { return style_.SingleLine; }
    void SetSingleLine(bool value) { Set(style_.SingleLine, value); }
    bool Clipping() const { return style_.Clipping; }
    void SetClipping(bool value) { Set(style_.Clipping, value); }
    bool WordBreak() const { return style_.WordBreak; }
    void SetWordBreak(bool value) { Set(style_.WordBreak, value); }
    bool Opaque() const { return style_.Opaque; }
    void SetOpaque(bool value) { Set(style_.Opaque, value); }
    bool SystemFont() const { return style_.SystemFont; }
    void SetSystemFont(bool value) { Set(style_.SystemFont, value); }

private:
    template <class T>
    void Set(T& field, const T& value) {
        if (field == value) return;
        field = value;
        Changed();
    }
    TGridTextStyleRecord style_;
};

// One set of attributes; a missing part is not defined by this set.
struct TCellAttributes {
    std::unique_ptr<TGridFont> Font;
    std::unique_ptr<TGridBrush> Brush;
    std::unique_ptr<TGridTextStyle> TextStyle;
};

// What GetAttributes hands out: the objects to read or change, never null.
struct TAttributeRefs {
    TGridFont* Font = nullptr;
    TGridBrush* Brush = nullptr;
    TGridTextStyle* TextStyle = nullptr;
};

// What a set of attributes is read from when set: any part may be missing.
struct TAttributeValues {
    const TGridFont* Font = nullptr;
    const TGridBrush* Brush = nullptr;
    const TGridTextStyle* TextStyle = nullptr;
};

// A small XML file of named values: "a/b/c" is attribute c of element b inside element a.
class TGridXmlConfig {
public:
    TGridXmlConfig();
    ~TGridXmlConfig();

    void Clear();
    // Raises tolvane::Error for a file that cannot be read or is not well-formed XML.
    void LoadFromFile(const std::string& fileName);
    void LoadFromText(const std::string& text);
    void SaveToFile(const std::string& fileName) const;
    std::string SaveToText() const;

    std::string GetValue(const std::string& path, const std::string& defaultValue) const;
    int32_t GetValue(const std::string& path, int32_t defaultValue) const;
    bool GetValue(const std::string& path, bool defaultValue) const;
    void SetValue(const std::string& path, const std::string& value);
    void SetValue(const std::string& path, const char* value) { SetValue(path, std::string(value)); }
    void SetValue(const std::string& path, int32_t value);
    void SetValue(const std::string& path, bool value);
    bool HasValue(const std::string& path) const;
    // The number of child elements of the element at path (0 when there is none).
    int32_t ChildCount(const std::string& path) const;

private:
    struct TNode;
    const TNode* FindNode(const std::string& elementPath) const;
    std::unique_ptr<TNode> root_;
};

enum TGridSaveOption : int32_t { soDesign = 1, soAttributes = 2, soContent = 4 };

class TAttrStringGrid;

// Draws every cell with the attributes the grid resolves for it.
class TAttrGridDelegate : public QStyledItemDelegate {
public:
    explicit TAttrGridDelegate(TAttrStringGrid* grid);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TAttrStringGrid* grid_;
};

class TAttrStringGrid : public QTableView {
    Q_OBJECT
public:
    // The file version SaveToFile writes.
    static constexpr int32_t kFileVersion = 3;
    // Grids read from a file are at most this big.
    static constexpr int32_t kMaxLines = 10000;

    explicit TAttrStringGrid(QWidget* parent = nullptr);
    ~TAttrStringGrid() override;

    int32_t ColCount() const { return colCount_; }
    void SetColCount(int32_t value);
    int32_t RowCount() const { return rowCount_; }
    void SetRowCount(int32_t value);
    int32_t FixedCols() const { return fixedCols_; }
    void SetFixedCols(int32_t value);
    int32_t FixedRows() const { return fixedRows_; }
    void SetFixedRows(int32_t value);
    std::string Cell(int32_t col, int32_t row) const;
    void SetCell(int32_t col, int32_t row, const std::string& text);
    // Removes the row with its cells and attributes; the rows below move up.
    void DeleteRow(int32_t row);
    void DeleteCol(int32_t col);

    // The grid's font for normal cells (a change repaints the grid); its name and height 0 stand for the
    // widget's font.
    TGridFont& Font() { return *font_; }
    TGridFont& FixedCellsFont() { return *fixedCellsFont_; }

    TGridColor Color() const;
    void SetColor(TGridColor value);
    TGridColor FixedColor() const;
    void SetFixedColor(TGridColor value);
    TGridColor SelectedColor() const;
    void SetSelectedColor(TGridColor value);
    // Whether selected cells are drawn with the selected attributes.
    bool FocusRectVisible = true;

    // The attributes of one cell: its own objects or proxies; changing a proxy gives the cell its own.
    TAttributeRefs GetCellAttributes(int32_t col, int32_t row);
    TAttributeRefs GetAttributes(int32_t kind, int32_t col, int32_t row);
    // Stores copies of the parts given; a missing part removes the stored one.
    void SetAttributes(int32_t kind, int32_t col, int32_t row, const TAttributeValues& values);
    // The stored set of a kind, or null.
    const TCellAttributes* FindAttributes(int32_t kind, int32_t col, int32_t row) const;

    // The attributes a cell is drawn with.
    const TGridFont& GetCellFont(int32_t col, int32_t row) const;
    const TGridBrush& GetCellBrush(int32_t col, int32_t row) const;
    const TGridTextStyle& GetCellTextStyle(int32_t col, int32_t row) const;

    struct TCanvas {
        QFont Font;
        QColor FontColor;
        QColor BrushColor;
        bool BrushClear = false;
        TGridTextStyleRecord TextStyle;
    };
    // What the cell is drawn with; selected cells take the selected set while the focus rectangle shows.
    TCanvas PrepareCanvas(int32_t col, int32_t row, bool selected) const;
    QColor ToQColor(TGridColor color) const;

    int32_t SaveOptions = soDesign | soAttributes | soContent;
    void SaveContent(TGridXmlConfig& config) const;
    void LoadContent(const TGridXmlConfig& config, int32_t version);
    // The grid as a file: "grid/version" and the content. Loading raises tolvane::Error for a file that
    // cannot be read and leaves the grid unchanged then.
    void SaveToFile(const std::string& fileName) const;
    void LoadFromFile(const std::string& fileName);

protected:
    // Repaint requests, by what a change touches.
    virtual void InvalidateCell(int32_t col, int32_t row);
    virtual void InvalidateCol(int32_t col);
    virtual void InvalidateRow(int32_t row);
    virtual void InvalidateGrid();

private:
    class TModel;
    struct TLine {
        std::unique_ptr<TCellAttributes> Fixed;
        std::unique_ptr<TCellAttributes> Normal;
    };
    enum TZone { zNormal, zColumnHeader, zRowHeader, zCorner, zInvalid };

    TZone CellZone(int32_t col, int32_t row) const;
    std::unique_ptr<TCellAttributes>* StoredSlot(int32_t kind, int32_t col, int32_t row);
    const std::unique_ptr<TCellAttributes>* StoredSlot(int32_t kind, int32_t col, int32_t row) const;
    template <class T>
    const T* Resolve(int32_t col, int32_t row, std::unique_ptr<T> TCellAttributes::*part) const;
    bool IsOwnAttribute(const TGridAttribute& attribute) const;
    void AttributeChanged(TGridAttribute& changed);
    void Repaint(int32_t kind, int32_t col, int32_t row);
    void Bind(TGridAttribute& attribute, int32_t kind, int32_t col, int32_t row);
    // Puts a bound copy of from into part, or empties it when from is null.
    template <class T>
    void PutCopy(std::unique_ptr<T>& part, const T* from, int32_t kind, int32_t col, int32_t row);
    void SaveSet(TGridXmlConfig& config, const std::string& path, const TCellAttributes& set) const;
    void LoadSet(const TGridXmlConfig& config, const std::string& path, int32_t kind, int32_t col,
                 int32_t row);
    void ClearAll();
    void RetagAttributes();

    TModel* model_;
    int32_t colCount_ = 5;
    int32_t rowCount_ = 5;
    int32_t fixedCols_ = 1;
    int32_t fixedRows_ = 1;
    std::map<std::pair<int32_t, int32_t>, std::string> texts_;
    std::map<std::pair<int32_t, int32_t>, std::unique_ptr<TCellAttributes>> cellAttributes_;
    std::vector<TLine> columns_;
    std::vector<TLine> rows_;

    std::unique_ptr<TGridFont> font_;
    std::unique_ptr<TGridFont> fixedCellsFont_;
    std::unique_ptr<TGridFont> fontProxy_;
    std::unique_ptr<TGridBrush> brushProxy_;
    std::unique_ptr<TGridTextStyle> textStyleProxy_;
    TCellAttributes normalAttributes_;
    TCellAttributes selectedAttributes_;
    TCellAttributes fixedAttributes_;
};

} // namespace tolvane
