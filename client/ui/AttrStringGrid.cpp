/*
 * Implements a table widget whose cells, columns and rows can carry their own font, brush and text
 * style, and saves and loads it as XML. The model supplies texts, while the delegate asks the grid
 * for a canvas, resolved from the cell, then its column or row, then the grid-wide defaults.
 * Callers change a look through references from GetAttributes; the change notifies the grid, which
 * stores a private copy if the reference was a shared proxy, then repaints. Loading parses the
 * file into a tree first, then applies sizes, texts and attributes in that order, since positions
 * are checked against the sizes.
 */
#include "client/ui/AttrStringGrid.h"

#include "base/Error.h"
#include "base/Format.h"
#include "base/Strings.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QPainter>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <unordered_map>

namespace tolvane {

namespace {

// Searched in order, by value when writing and by name when reading. Values hold red in the low
// byte, as ToQColor reads them: 0x0000FF is red and 0xFF0000 is blue.
constexpr std::pair<TGridColor, const char*> kColorNames[] = {
    {0x000000, "clBlack"},        {0x000080, "clMaroon"},
    {0x008000, "clGreen"},        {0x008080, "clOlive"},
    {0x800000, "clNavy"},         {0x800080, "clPurple"},
    {0x808000, "clTeal"},         {0x808080, "clGray"},
    {0xC0C0C0, "clSilver"},       {0x0000FF, "clRed"},
    {0x00FF00, "clLime"},         {0x00FFFF, "clYellow"},
    {0xFF0000, "clBlue"},         {0xFF00FF, "clFuchsia"},
    {0xFFFF00, "clAqua"},         {0xFFFFFF, "clWhite"},
    {clWindow, "clWindow"},       {clWindowText, "clWindowText"},
    {clHighlight, "clHighlight"}, {clHighlightText, "clHighlightText"},
    {clBtnFace, "clBtnFace"},     {clBtnText, "clBtnText"},
    {clInfoText, "clInfoText"},   {clInfoBk, "clInfoBk"},
    {clGridNone, "clNone"},       {clGridDefault, "clDefault"}};

constexpr int64_t kMaxConfigBytes = 16 * 1024 * 1024;
// A grid file is only a few levels deep; the bound keeps a hostile file from building a tree whose
// recursive freeing (and writing) would exhaust the stack.
constexpr std::size_t kMaxConfigDepth = 64;
constexpr int64_t kMaxFontPixels = 1000;

// Accepts one optional sign and 1 to 18 decimal digits. The largest accepted number,
// 999999999999999999, fits in int64_t, so the loop needs no overflow test. On failure the output
// is left as it was; callers narrow the range themselves.
bool ParseInteger(const std::string& text, int64_t& value) {
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 18) return false;
    int64_t result = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + (c - '0');
    }
    value = negative ? -result : result;
    return true;
}

// Splits at the last slash into element path and attribute name: "grid/design/rowcount" gives
// "grid/design" and "rowcount". Without a slash the element path is empty, which FindNode and
// SetValue take as the root element.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(), path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

std::string GridColorToString(TGridColor color) {
    for (const auto& [value, name] : kColorNames)
        if (value == color) return name;
    return Format("$%.8x", {static_cast<int64_t>(color)});
}

// Tries the table names first, then "$" with one to eight hexadecimal digits, then a decimal
// number. "$FF" gives 255, the same as "clRed". Text that fits none of these, including empty
// text, gives nullopt, so the caller picks the fallback.
std::optional<TGridColor> GridColorFromString(const std::string& text) {
    const std::string_view s = Trim(text);
    for (const auto& [value, name] : kColorNames)
        if (SameText(s, name)) return value;
    if (!s.empty() && s[0] == '$') {
        if (s.size() < 2 || s.size() > 9) return std::nullopt;
        uint32_t value = 0;
        for (char c : s.substr(1)) {
            const char l = AsciiLower(c);
            const int digit = l >= '0' && l <= '9' ? l - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        return value;
    }
    int64_t value = 0;
    // Negative decimals are accepted because a colour with the top bit set can be written as a
    // signed 32-bit number: -2147483643 becomes 0x80000005.
    if (!ParseInteger(std::string(s), value) || value < INT32_MIN || value > UINT32_MAX) return std::nullopt;
    return static_cast<TGridColor>(static_cast<uint32_t>(value));
}

// Attribute objects

void TGridFont::Assign(const TGridFont& other) {
    // Equal fonts return before Changed, so assigning the same look causes no notification. A
    // field added to the class must go into SameAs as well as into the copies below, or a
    // difference in it alone would be ignored.
    if (SameAs(other)) return;
    name_ = other.name_;
    height_ = other.height_;
    color_ = other.color_;
    charset_ = other.charset_;
    pitch_ = other.pitch_;
    bold_ = other.bold_;
    italic_ = other.italic_;
    underline_ = other.underline_;
    strikeOut_ = other.strikeOut_;
    Changed();
}

bool TGridFont::SameAs(const TGridFont& other) const {
    return name_ == other.name_ && height_ == other.height_ && color_ == other.color_ &&
           charset_ == other.charset_ && pitch_ == other.pitch_ && bold_ == other.bold_ &&
           italic_ == other.italic_ && underline_ == other.underline_ && strikeOut_ == other.strikeOut_;
}

// Overlays this font on the base. An empty name and a height of 0 keep the base's family and size,
// while the four style flags replace the base's in either state. The height is widened to 64 bits
// before std::abs, since the magnitude of INT32_MIN does not fit in an int: -13 gives 13 pixels,
// INT32_MIN gives 1000. The colour is not part of a QFont and is passed on by PrepareCanvas.
QFont TGridFont::ToQFont(const QFont& base) const {
    QFont font = base;
    if (!name_.empty()) font.setFamily(QString::fromStdString(name_));
    // The height may come from a file: its magnitude is the pixel size (the sign only says how it was
    // measured), kept within what a cell could show.
    if (height_ != 0)
        font.setPixelSize(
            static_cast<int>(std::min<int64_t>(std::abs(static_cast<int64_t>(height_)), kMaxFontPixels)));
    font.setBold(bold_);
    font.setItalic(italic_);
    font.setUnderline(underline_);
    font.setStrikeOut(strikeOut_);
    return font;
}

void TGridBrush::Assign(const TGridBrush& other) {
    if (color_ == other.color_ && style_ == other.style_) return;
    color_ = other.color_;
    style_ = other.style_;
    Changed();
}

// XML configuration

struct TGridXmlConfig::TNode {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Attributes;
    std::vector<std::unique_ptr<TNode>> Children;
    // A grid file holds one element per cell under one parent, so looking children up by walking the
    // list would make reading and writing such a file quadratic.
    std::unordered_map<std::string, TNode*> FirstChildByName;

    TNode* Child(const std::string& name) const {
        const auto found = FirstChildByName.find(name);
        return found != FirstChildByName.end() ? found->second : nullptr;
    }
    // Appends even if a child of that name exists, as XML allows repeated elements. try_emplace
    // leaves an existing entry alone, so paths lead to the first of several equal names, while the
    // later ones are still counted and saved.
    TNode* AddChild(std::string name) {
        auto child = std::make_unique<TNode>();
        child->Name = std::move(name);
        TNode* added = child.get();
        Children.push_back(std::move(child));
        FirstChildByName.try_emplace(added->Name, added);
        return added;
    }
    const std::string* Attribute(const std::string& name) const {
        for (const auto& [key, value] : Attributes)
            if (key == name) return &value;
        return nullptr;
    }
};

TGridXmlConfig::TGridXmlConfig() {
    Clear();
}

TGridXmlConfig::~TGridXmlConfig() = default;

// The root's name is not part of a path: "grid/version" means the attribute version of the element
// grid below CONFIG.
void TGridXmlConfig::Clear() {
    root_ = std::make_unique<TNode>();
    root_->Name = "CONFIG";
}

void TGridXmlConfig::LoadFromFile(const std::string& fileName) {
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly)) throw Error(Format("Cannot open file \"%0:s\".", {fileName}));
    if (file.size() > kMaxConfigBytes) throw Error(Format("The file \"%0:s\" is too large.", {fileName}));
    const QByteArray bytes = file.readAll();
    try {
        LoadFromText(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const Error& e) {
        throw Error(Format("%0:s (%1:s)", {std::string(e.what()), fileName}));
    }
}

// Builds a separate tree and installs it in the last step, so a failed load leaves the present
// configuration as it was. The stack open holds the chain from the root to the current element: a
// start tag adds a child to its top and pushes it, an end tag pops it. Text between tags is
// dropped.
void TGridXmlConfig::LoadFromText(const std::string& text) {
    auto root = std::make_unique<TNode>();
    QXmlStreamReader reader(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    std::vector<TNode*> open;
    bool seenRoot = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Checked before the push: with 64 elements open, the next start tag is an error.
            // Raising it in the reader lets the test after the loop report it like malformed XML.
            if (open.size() >= kMaxConfigDepth) {
                reader.raiseError(QStringLiteral("Elements are nested too deeply."));
                break;
            }
            std::string name = reader.name().toString().toStdString();
            TNode* node;
            if (open.empty()) {
                if (seenRoot) break; // a second root makes the reader fail below
                seenRoot = true;
                node = root.get();
                node->Name = std::move(name);
            } else {
                node = open.back()->AddChild(std::move(name));
            }
            for (const QXmlStreamAttribute& a : reader.attributes())
                node->Attributes.emplace_back(a.name().toString().toStdString(),
                                              a.value().toString().toStdString());
            open.push_back(node);
        } else if (reader.isEndElement()) {
            if (!open.empty()) open.pop_back();
        }
    }
    if (reader.hasError() || !seenRoot)
        throw Error(
            Format("Not a valid XML configuration: %0:s",
                   {reader.hasError() ? reader.errorString().toStdString() : std::string("no element")}));
    root_ = std::move(root);
}

void TGridXmlConfig::SaveToFile(const std::string& fileName) const {
    const std::string text = SaveToText();
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()))
        throw Error(Format("Cannot write file \"%0:s\".", {fileName}));
}

std::string TGridXmlConfig::SaveToText() const {
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartDocument();
    const std::function<void(const TNode&)> write = [&](const TNode& node) {
        writer.writeStartElement(QString::fromStdString(node.Name));
        // Attributes have to follow the start tag directly: once a child is written, the writer
        // has closed that tag and can take no more.
        for (const auto& [key, value] : node.Attributes)
            writer.writeAttribute(QString::fromStdString(key), QString::fromStdString(value));
        for (const auto& child : node.Children)
            write(*child);
        writer.writeEndElement();
    };
    write(*root_);
    writer.writeEndDocument();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Walks down from the root by name and returns null at the first missing part, without creating
// anything; SetValue does its own walk because it has to add what is missing. The result points
// into the tree and ends with Clear or a successful load.
const TGridXmlConfig::TNode* TGridXmlConfig::FindNode(const std::string& elementPath) const {
    const TNode* node = root_.get();
    if (elementPath.empty()) return node;
    for (const std::string& part : SplitString(elementPath, '/')) {
        node = node->Child(part);
        if (node == nullptr) return nullptr;
    }
    return node;
}

bool TGridXmlConfig::HasValue(const std::string& path) const {
    const auto [element, name] = SplitPath(path);
    const TNode* node = FindNode(element);
    return node != nullptr && node->Attribute(name) != nullptr;
}

// Counts child elements of any name, so it is an upper bound for the numbered items under the
// path, which LoadContent uses to limit its loops.
int32_t TGridXmlConfig::ChildCount(const std::string& path) const {
    const TNode* node = FindNode(path);
    return node != nullptr ? static_cast<int32_t>(node->Children.size()) : 0;
}

// The overload is chosen by the type of the default. A string literal would convert to bool rather
// than to std::string, so text defaults must be passed as std::string, as the calls in this file
// do.
std::string TGridXmlConfig::GetValue(const std::string& path, const std::string& defaultValue) const {
    const auto [element, name] = SplitPath(path);
    const TNode* node = FindNode(element);
    const std::string* value = node != nullptr ? node->Attribute(name) : nullptr;
    return value != nullptr ? *value : defaultValue;
}

// Missing, unreadable and out-of-range text give the default: "3000000000" parses as a 64-bit
// number but exceeds INT32_MAX, so it is refused rather than cut to 32 bits.
int32_t TGridXmlConfig::GetValue(const std::string& path, int32_t defaultValue) const {
    int64_t value = 0;
    if (!ParseInteger(GetValue(path, std::string()), value) || value < INT32_MIN || value > INT32_MAX)
        return defaultValue;
    return static_cast<int32_t>(value);
}

bool TGridXmlConfig::GetValue(const std::string& path, bool defaultValue) const {
    const std::string text = GetValue(path, std::string());
    if (SameText(text, "True")) return true;
    if (SameText(text, "False")) return false;
    return defaultValue;
}

// Creates the missing elements on the way, then overwrites or adds the attribute. Setting
// "grid/design/rowcount" to 5 in an empty configuration makes grid, design inside it, and
// rowcount="5" on design. Later calls with the same prefix find and share these elements.
void TGridXmlConfig::SetValue(const std::string& path, const std::string& value) {
    const auto [element, name] = SplitPath(path);
    TNode* node = root_.get();
    if (!element.empty())
        for (const std::string& part : SplitString(element, '/')) {
            TNode* child = node->Child(part);
            node = child != nullptr ? child : node->AddChild(part);
        }
    for (auto& [key, old] : node->Attributes)
        if (key == name) {
            old = value;
            return;
        }
    node->Attributes.emplace_back(name, value);
}

void TGridXmlConfig::SetValue(const std::string& path, int32_t value) {
    SetValue(path, std::to_string(value));
}

void TGridXmlConfig::SetValue(const std::string& path, bool value) {
    // The explicit std::string matters: the bare literal is a const char*, which converts to bool
    // first, and the method would call itself without end.
    SetValue(path, std::string(value ? "True" : "False"));
}

// The grid's model: texts only; everything else is drawn by the delegate.

class TAttrStringGrid::TModel : public QAbstractTableModel {
public:
    explicit TModel(TAttrStringGrid* grid) : QAbstractTableModel(grid), grid_(grid) {}
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : grid_->RowCount();
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : grid_->ColCount();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole) return {};
        return QString::fromStdString(grid_->Cell(index.column(), index.row()));
    }
    // Makes the views drop what they know of the table's shape, and the selection with it. The
    // grid calls it after its counts and maps have changed.
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    void CellChanged(int32_t col, int32_t row) {
        const QModelIndex i = index(row, col);
        emit dataChanged(i, i);
    }

private:
    TAttrStringGrid* grid_;
};

// Delegate

TAttrGridDelegate::TAttrGridDelegate(TAttrStringGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

// Draws the whole cell itself without calling the base class, so style features such as a focus
// frame do not appear. PrepareCanvas has already settled which font, brush and text style apply.
// The save and restore pair keeps clip, font and pen from leaking into the next cell.
void TAttrGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const TAttrStringGrid::TCanvas canvas = grid_->PrepareCanvas(index.column(), index.row(), selected);
    painter->save();
    if (!canvas.BrushClear) painter->fillRect(option.rect, canvas.BrushColor);
    const TGridTextStyleRecord& style = canvas.TextStyle;
    int flags = style.Alignment == 1   ? Qt::AlignRight
                : style.Alignment == 2 ? Qt::AlignHCenter
                                       : Qt::AlignLeft;
    flags |= style.Layout == 1 ? Qt::AlignVCenter : style.Layout == 2 ? Qt::AlignBottom : Qt::AlignTop;
    // SingleLine wins over WordBreak, and sizeHint tests the two in the same way so that the
    // measured height suits the drawn text.
    if (style.SingleLine)
        flags |= Qt::TextSingleLine;
    else if (style.WordBreak)
        flags |= Qt::TextWordWrap;
    if (!style.Clipping) flags |= Qt::TextDontClip;
    if (style.Clipping) painter->setClipRect(option.rect);
    painter->setFont(canvas.Font);
    painter->setPen(canvas.FontColor);
    painter->drawText(option.rect.adjusted(2, 2, -2, -2), flags, index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QSize TAttrGridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const TAttrStringGrid::TCanvas canvas = grid_->PrepareCanvas(index.column(), index.row(), false);
    const QFontMetrics metrics(canvas.Font);
    const QString text = index.data(Qt::DisplayRole).toString();
    Q_UNUSED(option);
    const int width = metrics.horizontalAdvance(text) + 6;
    // A text broken into lines at its column's width needs their height, or only its first word shows.
    const TGridTextStyleRecord& style = canvas.TextStyle;
    const int room = grid_->columnWidth(index.column()) - 4;
    // width already holds 6 extra pixels, so this compares the bare text with the room. In a
    // column of 64 pixels the room is 60: a text of 100 gives 106 > 66 and is measured wrapped,
    // one of 50 gives 56 and stays on one line.
    if (!style.SingleLine && style.WordBreak && room > 0 && width > room + 6) {
        const QRect lines = metrics.boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, text);
        return QSize(width, std::max(metrics.height(), lines.height()) + 4);
    }
    return QSize(width, metrics.height() + 4);
}

// Grid

TAttrStringGrid::TAttrStringGrid(QWidget* parent) : QTableView(parent), model_(new TModel(this)) {
    // normalAttributes_ and fixedAttributes_ get no font of their own: font_ and fixedCellsFont_
    // stand in for it in GetCellFont, and IsOwnAttribute knows both.
    normalAttributes_.Brush = std::make_unique<TGridBrush>();
    normalAttributes_.Brush->SetColor(clWindow);
    normalAttributes_.TextStyle = std::make_unique<TGridTextStyle>();
    font_ = std::make_unique<TGridFont>();
    selectedAttributes_.Font = std::make_unique<TGridFont>();
    selectedAttributes_.Font->SetColor(clGridWhite);
    selectedAttributes_.Brush = std::make_unique<TGridBrush>();
    selectedAttributes_.Brush->SetColor(clGridBlack);
    selectedAttributes_.TextStyle = std::make_unique<TGridTextStyle>();
    fixedAttributes_.Brush = std::make_unique<TGridBrush>();
    fixedAttributes_.Brush->SetColor(clBtnFace);
    fixedAttributes_.TextStyle = std::make_unique<TGridTextStyle>();
    fixedCellsFont_ = std::make_unique<TGridFont>();
    fixedCellsFont_->Assign(*font_);
    fontProxy_ = std::make_unique<TGridFont>();
    brushProxy_ = std::make_unique<TGridBrush>();
    textStyleProxy_ = std::make_unique<TGridTextStyle>();
    // The handlers are attached after the defaults are set, so setting these sends no notification
    // to AttributeChanged. The three proxies are in the list too, but GetAttributes rebinds them
    // before handing them out.
    for (TGridAttribute* a : std::initializer_list<TGridAttribute*>{
             font_.get(), fixedCellsFont_.get(), selectedAttributes_.Font.get(),
             normalAttributes_.Brush.get(), selectedAttributes_.Brush.get(), fixedAttributes_.Brush.get(),
             normalAttributes_.TextStyle.get(), selectedAttributes_.TextStyle.get(),
             fixedAttributes_.TextStyle.get(), fontProxy_.get(), brushProxy_.get(), textStyleProxy_.get()})
        a->OnChange = [this](TGridAttribute& changed) { AttributeChanged(changed); };

    setModel(model_);
    setItemDelegate(new TAttrGridDelegate(this));
    // Qt's headers stay hidden because fixed rows and columns are ordinary cells of the model,
    // told apart by CellZone.
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // StoredSlot checks against the counts and then indexes these vectors, so their sizes have to
    // follow colCount_ and rowCount_ whenever the counts change.
    columns_.resize(static_cast<std::size_t>(colCount_));
    rows_.resize(static_cast<std::size_t>(rowCount_));
}

TAttrStringGrid::~TAttrStringGrid() = default;

// Negative counts become 0. Texts and attributes beyond the new edge are discarded, so growing the
// grid again brings back empty columns; left in the maps they would reappear. The model reset
// comes last, when views may ask for the new size.
void TAttrStringGrid::SetColCount(int32_t value) {
    value = std::max(0, value);
    if (value == colCount_) return;
    colCount_ = value;
    columns_.resize(static_cast<std::size_t>(value));
    std::erase_if(texts_, [&](const auto& e) { return e.first.first >= value; });
    std::erase_if(cellAttributes_, [&](const auto& e) { return e.first.first >= value; });
    model_->Reset();
}

void TAttrStringGrid::SetRowCount(int32_t value) {
    value = std::max(0, value);
    if (value == rowCount_) return;
    rowCount_ = value;
    rows_.resize(static_cast<std::size_t>(value));
    std::erase_if(texts_, [&](const auto& e) { return e.first.second >= value; });
    std::erase_if(cellAttributes_, [&](const auto& e) { return e.first.second >= value; });
    model_->Reset();
}

// Clamped to the present column count, so a caller that sets both has to set the count first;
// LoadContent does so.
void TAttrStringGrid::SetFixedCols(int32_t value) {
    fixedCols_ = std::clamp(value, 0, colCount_);
    InvalidateGrid();
}

void TAttrStringGrid::SetFixedRows(int32_t value) {
    fixedRows_ = std::clamp(value, 0, rowCount_);
    InvalidateGrid();
}

std::string TAttrStringGrid::Cell(int32_t col, int32_t row) const {
    const auto it = texts_.find({col, row});
    return it != texts_.end() ? it->second : std::string();
}

// Positions outside the grid are ignored without an error, which LoadContent uses for cells with a
// missing position, read as -1. An empty text erases the entry, so the map holds just the cells
// with text and Cell gives an empty string for the others.
void TAttrStringGrid::SetCell(int32_t col, int32_t row, const std::string& text) {
    if (col < 0 || row < 0 || col >= colCount_ || row >= rowCount_) return;
    if (text.empty())
        texts_.erase({col, row});
    else
        texts_[{col, row}] = text;
    model_->CellChanged(col, row);
}

namespace {
// Moves the entries of a cell map that lie beyond index (in the first or the second coordinate) one back,
// dropping those at index.
template <class Map>
void RemoveLine(Map& map, int32_t index, bool column) {
    Map moved;
    for (auto& [key, value] : map) {
        const int32_t at = column ? key.first : key.second;
        if (at == index) continue;
        auto newKey = key;
        if (at > index) (column ? newKey.first : newKey.second) = at - 1;
        moved.emplace(newKey, std::move(value));
    }
    map = std::move(moved);
}
} // namespace

// The row's texts, its cells' attributes and its line attributes go together, and the count drops
// before the reset, so that views read the new shape. fixedRows_ is lowered if it would exceed the
// rows left: with 2 rows, both fixed, deleting one leaves 1 fixed.
void TAttrStringGrid::DeleteRow(int32_t row) {
    if (row < 0 || row >= rowCount_) return;
    RemoveLine(texts_, row, false);
    RemoveLine(cellAttributes_, row, false);
    rows_.erase(rows_.begin() + row);
    --rowCount_;
    RetagAttributes();
    fixedRows_ = std::min(fixedRows_, rowCount_);
    model_->Reset();
}

void TAttrStringGrid::DeleteCol(int32_t col) {
    if (col < 0 || col >= colCount_) return;
    RemoveLine(texts_, col, true);
    RemoveLine(cellAttributes_, col, true);
    columns_.erase(columns_.begin() + col);
    --colCount_;
    RetagAttributes();
    fixedCols_ = std::min(fixedCols_, colCount_);
    model_->Reset();
}

// Repaint uses the position stored in an attribute, which would be the old place after a deletion.
// Column sets get row 0 and row sets get column 0, as in LoadContent, since the other coordinate
// has no meaning for them.
void TAttrStringGrid::RetagAttributes() {
    // Moved attributes repaint where they are now.
    const auto retag = [](TCellAttributes* set, int32_t col, int32_t row) {
        if (set == nullptr) return;
        for (TGridAttribute* a :
             std::initializer_list<TGridAttribute*>{set->Font.get(), set->Brush.get(), set->TextStyle.get()})
            if (a != nullptr) {
                a->Col = col;
                a->Row = row;
            }
    };
    for (auto& [key, set] : cellAttributes_)
        retag(set.get(), key.first, key.second);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        retag(columns_[i].Normal.get(), static_cast<int32_t>(i), 0);
        retag(columns_[i].Fixed.get(), static_cast<int32_t>(i), 0);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        retag(rows_[i].Normal.get(), 0, static_cast<int32_t>(i));
        retag(rows_[i].Fixed.get(), 0, static_cast<int32_t>(i));
    }
}

TGridColor TAttrStringGrid::Color() const {
    return normalAttributes_.Brush->Color();
}

void TAttrStringGrid::SetColor(TGridColor value) {
    normalAttributes_.Brush->SetColor(value);
    InvalidateGrid();
}

TGridColor TAttrStringGrid::FixedColor() const {
    return fixedAttributes_.Brush->Color();
}

void TAttrStringGrid::SetFixedColor(TGridColor value) {
    fixedAttributes_.Brush->SetColor(value); // a different value repaints through the change handler
}

TGridColor TAttrStringGrid::SelectedColor() const {
    return selectedAttributes_.Brush->Color();
}

void TAttrStringGrid::SetSelectedColor(TGridColor value) {
    selectedAttributes_.Brush->SetColor(value);
}

// Negative positions are invalid; there is no upper bound check. With one fixed column and one
// fixed row, (0, 0) is the corner, (3, 0) a column header, (0, 3) a row header and (3, 3) a normal
// cell.
TAttrStringGrid::TZone TAttrStringGrid::CellZone(int32_t col, int32_t row) const {
    if (col < 0 || row < 0) return zInvalid;
    const bool fixedCol = col < fixedCols_;
    const bool fixedRow = row < fixedRows_;
    if (fixedCol && fixedRow) return zCorner;
    if (fixedRow) return zColumnHeader;
    if (fixedCol) return zRowHeader;
    return zNormal;
}

const std::unique_ptr<TCellAttributes>* TAttrStringGrid::StoredSlot(int32_t kind, int32_t col,
                                                                    int32_t row) const {
    // Reuses the other overload instead of repeating the switch. It must not be called with
    // akCell, as that branch may insert a map entry; FindAttributes looks cells up with find for
    // this reason.
    return const_cast<TAttrStringGrid*>(this)->StoredSlot(kind, col, row);
}

// Gives the place where a set is or will be stored, null for a bad position or kind. The slot
// itself may hold null. For a cell operator[] creates the entry, so a caller that ends up storing
// nothing has to erase it, as SetAttributes does.
std::unique_ptr<TCellAttributes>* TAttrStringGrid::StoredSlot(int32_t kind, int32_t col, int32_t row) {
    const bool colOk = col >= 0 && col < colCount_;
    const bool rowOk = row >= 0 && row < rowCount_;
    switch (kind) {
    case akCell:
        if (!colOk || !rowOk) return nullptr;
        return &cellAttributes_[{col, row}];
    case akColumn:
        return colOk ? &columns_[static_cast<std::size_t>(col)].Normal : nullptr;
    case akFixedColumn:
        return colOk ? &columns_[static_cast<std::size_t>(col)].Fixed : nullptr;
    case akRow:
        return rowOk ? &rows_[static_cast<std::size_t>(row)].Normal : nullptr;
    case akFixedRow:
        return rowOk ? &rows_[static_cast<std::size_t>(row)].Fixed : nullptr;
    default:
        return nullptr;
    }
}

const TCellAttributes* TAttrStringGrid::FindAttributes(int32_t kind, int32_t col, int32_t row) const {
    if (kind == akCell) {
        const auto it = cellAttributes_.find({col, row});
        return it != cellAttributes_.end() ? it->second.get() : nullptr;
    }
    const auto* slot = StoredSlot(kind, col, row);
    return slot != nullptr ? slot->get() : nullptr;
}

// Finds the nearest stored font, brush or text style, chosen by the member pointer. The three are
// resolved separately: a cell with just its own brush can still take its font from the column. The
// cell's own part comes first, then the column's before the row's; header zones consult the Fixed
// sets instead. Null means none of these sets has the part, and the caller takes a grid-wide
// default.
template <class T>
const T* TAttrStringGrid::Resolve(int32_t col, int32_t row, std::unique_ptr<T> TCellAttributes::*part) const {
    const auto partOf = [&](int32_t kind, int32_t c, int32_t r) -> const T* {
        const TCellAttributes* set = FindAttributes(kind, c, r);
        return set != nullptr ? (set->*part).get() : nullptr;
    };
    if (const T* own = partOf(akCell, col, row)) return own;
    switch (CellZone(col, row)) {
    case zNormal:
        if (const T* found = partOf(akColumn, col, row)) return found;
        return partOf(akRow, col, row);
    case zColumnHeader:
        return partOf(akFixedColumn, col, row);
    case zRowHeader:
        return partOf(akFixedRow, col, row);
    case zCorner:
        if (const T* found = partOf(akFixedColumn, col, row)) return found;
        return partOf(akFixedRow, col, row);
    case zInvalid:
        break;
    }
    return nullptr;
}

const TGridFont& TAttrStringGrid::GetCellFont(int32_t col, int32_t row) const {
    if (const TGridFont* found = Resolve(col, row, &TCellAttributes::Font)) return *found;
    return CellZone(col, row) == zNormal ? *font_ : *fixedCellsFont_;
}

const TGridBrush& TAttrStringGrid::GetCellBrush(int32_t col, int32_t row) const {
    if (const TGridBrush* found = Resolve(col, row, &TCellAttributes::Brush)) return *found;
    return CellZone(col, row) == zNormal ? *normalAttributes_.Brush : *fixedAttributes_.Brush;
}

const TGridTextStyle& TAttrStringGrid::GetCellTextStyle(int32_t col, int32_t row) const {
    if (const TGridTextStyle* found = Resolve(col, row, &TCellAttributes::TextStyle)) return *found;
    return CellZone(col, row) == zNormal ? *normalAttributes_.TextStyle : *fixedAttributes_.TextStyle;
}

// Bit 31 marks a system colour, which is looked up in the widget's current palette and so follows
// the theme; an unlisted one becomes the Base colour. Other values are split from the low byte up
// as red, green, blue: 0x000080 gives (128, 0, 0).
QColor TAttrStringGrid::ToQColor(TGridColor color) const {
    if ((color & 0x80000000u) != 0) {
        const QPalette& p = palette();
        switch (color) {
        case clWindow:
            return p.color(QPalette::Base);
        case clWindowText:
            return p.color(QPalette::Text);
        case clHighlight:
            return p.color(QPalette::Highlight);
        case clHighlightText:
            return p.color(QPalette::HighlightedText);
        case clBtnFace:
            return p.color(QPalette::Button);
        case clBtnText:
            return p.color(QPalette::ButtonText);
        case clInfoText:
            return p.color(QPalette::ToolTipText);
        case clInfoBk:
            return p.color(QPalette::ToolTipBase);
        default:
            return p.color(QPalette::Base);
        }
    }
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

// A selected cell takes font, brush and text style from selectedAttributes_, whatever the cell's
// own set says, but only while FocusRectVisible is on. The widget's font is the base that fills in
// a missing name or height.
TAttrStringGrid::TCanvas TAttrStringGrid::PrepareCanvas(int32_t col, int32_t row, bool selected) const {
    const bool useSelected = selected && FocusRectVisible;
    const TGridFont& font = useSelected ? *selectedAttributes_.Font : GetCellFont(col, row);
    const TGridBrush& brush = useSelected ? *selectedAttributes_.Brush : GetCellBrush(col, row);
    const TGridTextStyle& style = useSelected ? *selectedAttributes_.TextStyle : GetCellTextStyle(col, row);
    TCanvas canvas;
    canvas.Font = font.ToQFont(this->font());
    canvas.FontColor = ToQColor(font.Color());
    canvas.BrushColor = ToQColor(brush.Color());
    canvas.BrushClear = brush.Style() == TGridBrush::bsClear;
    canvas.TextStyle = style.TextStyle();
    return canvas;
}

void TAttrStringGrid::Bind(TGridAttribute& attribute, int32_t kind, int32_t col, int32_t row) {
    attribute.Kind = kind;
    attribute.Col = col;
    attribute.Row = row;
    attribute.OnChange = [this](TGridAttribute& changed) { AttributeChanged(changed); };
}

// Replaces one part by a private copy, or removes it when from is null; the grid keeps no pointer
// to the caller's object. Bind follows Assign, so filling the copy does not reach
// AttributeChanged.
template <class T>
void TAttrStringGrid::PutCopy(std::unique_ptr<T>& part, const T* from, int32_t kind, int32_t col,
                              int32_t row) {
    part.reset();
    if (from == nullptr) return;
    part = std::make_unique<T>();
    part->Assign(*from);
    Bind(*part, kind, col, row);
}

TAttributeRefs TAttrStringGrid::GetCellAttributes(int32_t col, int32_t row) {
    return GetAttributes(akCell, col, row);
}

// Returns pointers to live attributes. Stored ones point into the set and end when the part is
// replaced; there is one proxy per type for the whole grid, so a reference obtained for one cell
// is retargeted by the next call that needs that proxy. Use the result before asking for another
// cell.
TAttributeRefs TAttrStringGrid::GetAttributes(int32_t kind, int32_t col, int32_t row) {
    TAttributeRefs refs;
    if (const TCellAttributes* stored = FindAttributes(kind, col, row)) {
        refs.Font = stored->Font.get();
        refs.Brush = stored->Brush.get();
        refs.TextStyle = stored->TextStyle.get();
    }
    // What is not the set's own is a proxy showing what the cell is drawn with; changing it makes it own.
    if (refs.Font == nullptr) {
        // Detached while it is filled: it is still tagged with the place asked for last, and
        // AttributeChanged would store the new look there.
        fontProxy_->OnChange = nullptr;
        fontProxy_->Assign(GetCellFont(col, row));
        Bind(*fontProxy_, kind, col, row);
        refs.Font = fontProxy_.get();
    }
    if (refs.Brush == nullptr) {
        brushProxy_->OnChange = nullptr;
        brushProxy_->Assign(GetCellBrush(col, row));
        Bind(*brushProxy_, kind, col, row);
        refs.Brush = brushProxy_.get();
    }
    if (refs.TextStyle == nullptr) {
        textStyleProxy_->SetTextStyle(GetCellTextStyle(col, row).TextStyle());
        Bind(*textStyleProxy_, kind, col, row);
        refs.TextStyle = textStyleProxy_.get();
    }
    return refs;
}

bool TAttrStringGrid::IsOwnAttribute(const TGridAttribute& attribute) const {
    for (const TGridAttribute* other : {static_cast<const TGridAttribute*>(font_.get()),
                                        static_cast<const TGridAttribute*>(fixedCellsFont_.get())})
        if (&attribute == other) return false;
    for (const TCellAttributes* set : {&normalAttributes_, &selectedAttributes_, &fixedAttributes_})
        if (&attribute == set->Font.get() || &attribute == set->Brush.get() ||
            &attribute == set->TextStyle.get())
            return false;
    return true;
}

// Called when a bound attribute changes. A grid-wide default repaints everything, a stored
// attribute repaints its place, and a changed proxy is first copied into a stored set. The proxy
// stays bound, so a second change through the same reference replaces that copy with the proxy's
// newer state.
void TAttrStringGrid::AttributeChanged(TGridAttribute& changed) {
    if (!IsOwnAttribute(changed)) {
        InvalidateGrid();
        return;
    }
    const int32_t kind = changed.Kind;
    const bool isProxy =
        &changed == fontProxy_.get() || &changed == brushProxy_.get() || &changed == textStyleProxy_.get();
    // Just the changed part is copied. Changing the font of a cell without attributes gives it its
    // own font, while its brush and text style go on following the column, row or default.
    if (isProxy && kind >= akCell && kind <= akFixedRow) {
        auto* slot = StoredSlot(kind, changed.Col, changed.Row);
        // The place may be gone by now, for example when the grid shrank after the reference was
        // handed out.
        if (slot == nullptr) return;
        if (!*slot) *slot = std::make_unique<TCellAttributes>();
        TCellAttributes& set = **slot;
        if (&changed == fontProxy_.get())
            PutCopy(set.Font, fontProxy_.get(), kind, changed.Col, changed.Row);
        else if (&changed == brushProxy_.get())
            PutCopy(set.Brush, brushProxy_.get(), kind, changed.Col, changed.Row);
        else
            PutCopy(set.TextStyle, textStyleProxy_.get(), kind, changed.Col, changed.Row);
    }
    Repaint(kind, changed.Col, changed.Row);
}

void TAttrStringGrid::Repaint(int32_t kind, int32_t col, int32_t row) {
    switch (kind) {
    case akCell:
        InvalidateCell(col, row);
        break;
    case akColumn:
    case akFixedColumn:
        InvalidateCol(col);
        break;
    case akRow:
    case akFixedRow:
        InvalidateRow(row);
        break;
    default:
        InvalidateGrid();
    }
}

// Replaces the whole set: a null pointer in values removes that part rather than leaving it.
// PutCopy copies the rest, so values may point to locals, as in LoadSet. An unknown kind or a
// position outside the grid is ignored.
void TAttrStringGrid::SetAttributes(int32_t kind, int32_t col, int32_t row, const TAttributeValues& values) {
    auto* slot = StoredSlot(kind, col, row);
    if (slot == nullptr) return;
    if (!*slot) *slot = std::make_unique<TCellAttributes>();
    TCellAttributes& set = **slot;
    PutCopy(set.Brush, values.Brush, kind, col, row);
    PutCopy(set.TextStyle, values.TextStyle, kind, col, row);
    PutCopy(set.Font, values.Font, kind, col, row);
    // A set without parts is removed, and for a cell its map entry too. The erase has to come
    // after the last use of slot, which points into the map.
    if (!set.Font && !set.Brush && !set.TextStyle) {
        slot->reset();
        if (kind == akCell) cellAttributes_.erase({col, row});
    }
    Repaint(kind, col, row);
}

// Painting happens on the viewport, not on the table widget itself, so updates are asked for
// there.
void TAttrStringGrid::InvalidateCell(int32_t col, int32_t row) {
    viewport()->update(visualRect(model_->index(row, col)));
}

void TAttrStringGrid::InvalidateCol(int32_t col) {
    viewport()->update(columnViewportPosition(col), 0, columnWidth(col), viewport()->height());
}

void TAttrStringGrid::InvalidateRow(int32_t row) {
    viewport()->update(0, rowViewportPosition(row), viewport()->width(), rowHeight(row));
}

void TAttrStringGrid::InvalidateGrid() {
    viewport()->update();
}

// XML form

void TAttrStringGrid::SaveSet(TGridXmlConfig& config, const std::string& path,
                              const TCellAttributes& set) const {
    // A part that is not stored is not written at all. The markers hasFont, hasBrush and
    // hasTextStyle tell LoadSet which parts exist, so the others stay inherited after loading.
    if (set.Font) {
        const TGridFont& f = *set.Font;
        config.SetValue(path + "/hasFont", true);
        const std::string p = path + "/font";
        config.SetValue(p + "/charset/value", f.Charset());
        config.SetValue(p + "/color/value", GridColorToString(f.Color()));
        config.SetValue(p + "/height/value", f.Height());
        config.SetValue(p + "/name/value", f.Name());
        config.SetValue(p + "/pitch/value", f.Pitch());
        config.SetValue(p + "/style/bold/value", f.Bold());
        config.SetValue(p + "/style/italic/value", f.Italic());
        config.SetValue(p + "/style/strikeout/value", f.StrikeOut());
        config.SetValue(p + "/style/underline/value", f.Underline());
    }
    if (set.Brush) {
        config.SetValue(path + "/hasBrush", true);
        config.SetValue(path + "/brush/color/value", GridColorToString(set.Brush->Color()));
        config.SetValue(path + "/brush/style/value", set.Brush->Style());
    }
    if (set.TextStyle) {
        const TGridTextStyleRecord& s = set.TextStyle->TextStyle();
        config.SetValue(path + "/hasTextStyle", true);
        const std::string p = path + "/textstyle";
        config.SetValue(p + "/alignment/value", s.Alignment);
        config.SetValue(p + "/layout/value", s.Layout);
        config.SetValue(p + "/singleline/value", s.SingleLine);
        config.SetValue(p + "/clipping/value", s.Clipping);
        config.SetValue(p + "/wordbreak/value", s.WordBreak);
        config.SetValue(p + "/opaque/value", s.Opaque);
        config.SetValue(p + "/systemfont/value", s.SystemFont);
    }
}

// The reverse of SaveSet. A part whose marker is missing stays null in values, and SetAttributes
// then removes it from the place. Missing or unreadable fields fall back to a fresh object's
// values, or to false for the four font styles. The locals are copied by SetAttributes, so their
// addresses do not outlive this call.
void TAttrStringGrid::LoadSet(const TGridXmlConfig& config, const std::string& path, int32_t kind,
                              int32_t col, int32_t row) {
    TGridFont font;
    TGridBrush brush;
    TGridTextStyle style;
    TAttributeValues values;
    if (config.GetValue(path + "/hasFont", false)) {
        const std::string p = path + "/font";
        font.SetCharset(config.GetValue(p + "/charset/value", font.Charset()));
        font.SetColor(
            GridColorFromString(config.GetValue(p + "/color/value", std::string())).value_or(font.Color()));
        font.SetHeight(config.GetValue(p + "/height/value", font.Height()));
        font.SetName(config.GetValue(p + "/name/value", font.Name()));
        font.SetPitch(config.GetValue(p + "/pitch/value", font.Pitch()));
        font.SetBold(config.GetValue(p + "/style/bold/value", false));
        font.SetItalic(config.GetValue(p + "/style/italic/value", false));
        font.SetStrikeOut(config.GetValue(p + "/style/strikeout/value", false));
        font.SetUnderline(config.GetValue(p + "/style/underline/value", false));
        values.Font = &font;
    }
    if (config.GetValue(path + "/hasBrush", false)) {
        brush.SetColor(GridColorFromString(config.GetValue(path + "/brush/color/value", std::string()))
                           .value_or(brush.Color()));
        brush.SetStyle(config.GetValue(path + "/brush/style/value", brush.Style()));
        values.Brush = &brush;
    }
    if (config.GetValue(path + "/hasTextStyle", false)) {
        const std::string p = path + "/textstyle";
        TGridTextStyleRecord s;
        s.Alignment = config.GetValue(p + "/alignment/value", s.Alignment);
        s.Layout = config.GetValue(p + "/layout/value", s.Layout);
        s.SingleLine = config.GetValue(p + "/singleline/value", s.SingleLine);
        s.Clipping = config.GetValue(p + "/clipping/value", s.Clipping);
        s.WordBreak = config.GetValue(p + "/wordbreak/value", s.WordBreak);
        s.Opaque = config.GetValue(p + "/opaque/value", s.Opaque);
        s.SystemFont = config.GetValue(p + "/systemfont/value", s.SystemFont);
        style.SetTextStyle(s);
        values.TextStyle = &style;
    }
    SetAttributes(kind, col, row, values);
}

void TAttrStringGrid::SaveContent(TGridXmlConfig& config) const {
    if ((SaveOptions & soDesign) != 0) {
        config.SetValue("grid/design/columncount", colCount_);
        config.SetValue("grid/design/rowcount", rowCount_);
        config.SetValue("grid/design/fixedcols", fixedCols_);
        config.SetValue("grid/design/fixedrows", fixedRows_);
    }
    if ((SaveOptions & soContent) != 0) {
        int32_t n = 0;
        // Items are numbered from 1 and the count is rewritten in each round, so it ends at the
        // last number. Without texts neither is written, and loading reads the count as 0. The
        // stored positions are zero-based.
        for (const auto& [key, text] : texts_) {
            const std::string p = "grid/content/cells/cell" + std::to_string(++n);
            config.SetValue("grid/content/cells/cellcount", n);
            config.SetValue(p + "/column", key.first);
            config.SetValue(p + "/row", key.second);
            config.SetValue(p + "/text", text);
        }
    }
    const bool attributes = (SaveOptions & soAttributes) != 0;
    // Written even when false, so the file itself says whether attributes are in it; LoadContent
    // needs both this value and its own option.
    config.SetValue("grid/saveoptions/attributes", attributes);
    if (!attributes) return;
    // Numbers just the lines that hold a set and keeps their position in index. If columns 2 and 5
    // have a normal set, they become column1 with index 2 and column2 with index 5.
    const auto saveLines = [&](const std::vector<TLine>& lines, const std::string& group,
                               const std::string& item) {
        int32_t n = 0;
        for (std::size_t j = 0; j < lines.size(); ++j) {
            const TLine& line = lines[j];
            if (!line.Normal && !line.Fixed) continue;
            const std::string p = "grid/attributes/" + group + "/" + item + std::to_string(++n);
            config.SetValue("grid/attributes/" + group + "/" + item + "count", n);
            if (line.Normal) {
                config.SetValue(p + "/normal/index", static_cast<int32_t>(j));
                SaveSet(config, p + "/normal", *line.Normal);
            }
            if (line.Fixed) {
                config.SetValue(p + "/fixed/index", static_cast<int32_t>(j));
                SaveSet(config, p + "/fixed", *line.Fixed);
            }
        }
    };
    saveLines(columns_, "columns", "column");
    saveLines(rows_, "rows", "row");
    int32_t m = 0;
    for (const auto& [key, set] : cellAttributes_) { // by column, then row
        if (!set) continue;
        const std::string p = "grid/attributes/cells/cell" + std::to_string(++m);
        config.SetValue("grid/attributes/cells/cellcount", m);
        config.SetValue(p + "/column", key.first);
        config.SetValue(p + "/row", key.second);
        SaveSet(config, p, *set);
    }
}

// Leaves the counts as they are and asks for no repaint; LoadContent goes on to SetFixedCols,
// which does.
void TAttrStringGrid::ClearAll() {
    texts_.clear();
    cellAttributes_.clear();
    for (TLine& line : columns_)
        line = TLine();
    for (TLine& line : rows_)
        line = TLine();
}

void TAttrStringGrid::LoadContent(const TGridXmlConfig& config, int32_t version) {
    // Counts come from outside: no loop runs further than the elements the file holds.
    const auto count = [&](const std::string& countPath, const std::string& parent) {
        // A stated count of 1000000 over three child elements gives 3. A negative count passes
        // through, and the loops then do not run.
        return std::min(config.GetValue(countPath, 0), config.ChildCount(parent));
    };
    if ((SaveOptions & soDesign) != 0 && config.HasValue("grid/design/columncount")) {
        ClearAll();
        // The counts are limited to kMaxLines before the vectors are resized, and the fixed counts
        // follow because they are clamped against them.
        SetColCount(std::clamp(config.GetValue("grid/design/columncount", colCount_), 0, kMaxLines));
        SetRowCount(std::clamp(config.GetValue("grid/design/rowcount", rowCount_), 0, kMaxLines));
        SetFixedCols(config.GetValue("grid/design/fixedcols", fixedCols_));
        SetFixedRows(config.GetValue("grid/design/fixedrows", fixedRows_));
    }
    if ((SaveOptions & soContent) != 0) {
        texts_.clear();
        const int32_t cells = count("grid/content/cells/cellcount", "grid/content/cells");
        for (int32_t k = 1; k <= cells; ++k) {
            const std::string p = "grid/content/cells/cell" + std::to_string(k);
            SetCell(config.GetValue(p + "/column", -1), config.GetValue(p + "/row", -1),
                    config.GetValue(p + "/text", std::string()));
        }
    }
    if ((SaveOptions & soAttributes) == 0 || !config.GetValue("grid/saveoptions/attributes", false)) return;
    const auto loadLines = [&](const std::string& group, const std::string& item, int32_t limit,
                               int32_t normalKind, int32_t fixedKind, bool isColumn) {
        const int32_t n =
            count("grid/attributes/" + group + "/" + item + "count", "grid/attributes/" + group);
        for (int32_t k = 1; k <= n; ++k) {
            const std::string p = "grid/attributes/" + group + "/" + item + std::to_string(k);
            const auto load = [&](const std::string& path, const std::string& indexPath, int32_t kind) {
                const int32_t index = config.GetValue(indexPath, -1);
                if (index < 0 || index > limit - 1) return;
                LoadSet(config, path, kind, isColumn ? index : 0, isColumn ? 0 : index);
            };
            // From version 3 on, a line holds its normal and fixed sets in two child elements.
            // Lower versions have one set directly on the line element, loaded as the normal one.
            if (version > 2) {
                load(p + "/normal", p + "/normal/index", normalKind);
                load(p + "/fixed", p + "/fixed/index", fixedKind);
            } else {
                load(p, p + "/index", normalKind);
            }
        }
    };
    loadLines("columns", "column", colCount_, akColumn, akFixedColumn, true);
    loadLines("rows", "row", rowCount_, akRow, akFixedRow, false);
    // Runs from the last number down. SetAttributes replaces a set entirely, so if two elements
    // name the same cell, the lower-numbered one remains.
    for (int32_t m = count("grid/attributes/cells/cellcount", "grid/attributes/cells"); m >= 1; --m) {
        const std::string p = "grid/attributes/cells/cell" + std::to_string(m);
        const int32_t col = config.GetValue(p + "/column", -1);
        const int32_t row = config.GetValue(p + "/row", -1);
        if (col < 0 || row < 0 || col >= colCount_ || row >= rowCount_) continue;
        LoadSet(config, p, akCell, col, row);
    }
}

void TAttrStringGrid::SaveToFile(const std::string& fileName) const {
    TGridXmlConfig config;
    config.SetValue("grid/version", kFileVersion);
    SaveContent(config);
    config.SaveToFile(fileName);
}

void TAttrStringGrid::LoadFromFile(const std::string& fileName) {
    TGridXmlConfig config;
    config.LoadFromFile(fileName); // raises before the grid changes
    // A file without a readable version is taken to be in the current layout.
    LoadContent(config, config.GetValue("grid/version", kFileVersion));
}

} // namespace tolvane
