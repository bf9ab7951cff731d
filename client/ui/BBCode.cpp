/*
 * Turns chat markup into a list of items and draws them into an off-screen image. AddText runs its
 * text through emoji replacement, line splitting and Parse, which makes items from the steps of
 * ParseTag while font_ and link_ carry the current style and address from one item to the next.
 * Layout then places and draws the items from a given index on, resuming from the Bounds of the
 * item before it, so a batch must be laid out before the next is appended. Resize starts a fresh
 * image and lays out the kept items again without parsing them.
 */
#include "client/ui/BBCode.h"

#include "base/Plugin.h"
#include "base/Strings.h"
#include "client/ui/SmallBitmap.h"
#include "protocol/Base64.h"

#include <QBuffer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

namespace tolvane {

namespace {

// Red sits in the low byte, so 0x008080 (olive) becomes QColor(128, 128, 0).
QColor ToQColor(TBBCode::TColor color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

// Measuring and drawing both build their font here from the same item fields; a font built
// differently in one place would make widths and drawn text disagree.
QFont MakeFont(const std::string& name, int32_t height, TFontStyles style) {
    QFont font(QString::fromStdString(name));
    // Qt accepts only pixel sizes above zero, hence the floor of 1.
    font.setPixelSize(std::max(1, height));
    font.setBold(style.Contains(fsBold));
    font.setItalic(style.Contains(fsItalic));
    font.setUnderline(style.Contains(fsUnderline));
    font.setStrikeOut(style.Contains(fsStrikeOut));
    return font;
}

// One pass that builds the result: replacing in place would move the rest of a long text for every match.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    // `what` must not be empty: an empty match would never move `from` forward and the loop would
    // not end.
    std::size_t pos = text.find(what);
    if (pos == std::string::npos) return;
    std::string replaced;
    replaced.reserve(text.size());
    std::size_t from = 0;
    for (; pos != std::string::npos; pos = text.find(what, from)) {
        replaced.append(text, from, pos - from);
        replaced += with;
        // The search goes on in the source text after the match, so inserted text is not searched
        // again in the same pass.
        from = pos + what.size();
    }
    replaced.append(text, from);
    text = std::move(replaced);
}

// "\r", "\n" and "\r\n" each end one line. The result has at least one element: "a\r\nb\n" gives
// "a", "b" and "", and an empty text gives one empty line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            // A moved-from string has an unspecified value; clear() makes it empty again before
            // the next characters are added.
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

// One step of ParseTag: the text comes first and the tag after it. HasTag tells an empty tag "[]"
// from a step that ended at a blank or at the end of the line.
struct TTagStep {
    std::string Text;
    bool HasTag = false;
    std::string Tag;
    std::string Param;
};

// Splits the head off the line from `at` on, and moves `at` past it: text up to a blank that comes before
// the next "[", else the text before that tag and the tag; a line without tags is one piece. `bracket`
// keeps the next "[" from one step to the next, so that a long line is read once, not once per step.
TTagStep ParseTag(std::string_view line, std::size_t& at, std::size_t& bracket) {
    // For "hi all [b]x" the steps are "hi ", "all ", then an empty text with tag "b", then "x".
    // Every step moves `at` forward as long as it starts below line.size(), which is what ends the
    // caller's loop.
    TTagStep step;
    // npos means that nothing was searched yet, and a bracket before `at` was used up by an
    // earlier step. line.size() stands for "no more brackets" and stays valid to the end, so the
    // search isn't repeated.
    if (bracket == std::string_view::npos || bracket < at) {
        bracket = line.find('[', at);
        if (bracket == std::string_view::npos) bracket = line.size();
    }
    if (bracket == line.size()) {
        step.Text = line.substr(at);
        at = line.size();
        return step;
    }
    const std::size_t blank = line.substr(at, bracket - at).find(' ');
    if (blank != std::string_view::npos) {
        // The blank stays with the word before it, so the texts of the steps joined together lose
        // no spacing.
        step.Text = line.substr(at, blank + 1);
        at += blank + 1;
    } else {
        step.Text = line.substr(at, bracket - at);
        const std::size_t close = line.find(']', bracket + 1);
        // Without a closing "]" the rest of the line is taken as the tag.
        const std::size_t end = close == std::string_view::npos ? line.size() : close;
        std::string tag(line.substr(bracket + 1, end - bracket - 1));
        at = close == std::string_view::npos ? line.size() : close + 1;
        step.HasTag = true;
        // Only the first "=" splits, so "[url=a=b]" has the tag "url" and the parameter "a=b".
        if (const std::size_t eq = tag.find('='); eq != std::string::npos) {
            step.Param = tag.substr(eq + 1);
            tag.resize(eq);
        }
        step.Tag = std::move(tag);
    }
    return step;
}

// Takes lower-case digits only, as ColorByName lowers the name first; -1 marks anything else.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Only small pictures in common bitmap formats are decoded; the header is checked before any pixel.
std::unique_ptr<QImage> DecodeSmallImage(const std::string& bytes) {
    if (bytes.empty() || static_cast<int64_t>(bytes.size()) > TBBCode::kMaxImageBytes) return nullptr;
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // The buffer reads from `data` and the reader from the buffer, so both must outlive the read
    // below.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!IsSmallBitmap(reader, TBBCode::kMaxImageSide)) return nullptr;
    auto image = std::make_unique<QImage>();
    // The size is tested once more on the decoded image, so the limit holds for what is returned
    // and not just for what the header announced.
    if (!reader.read(image.get()) || image->isNull() || image->width() > TBBCode::kMaxImageSide ||
        image->height() > TBBCode::kMaxImageSide)
        return nullptr;
    return image;
}

// A text as it is laid out, with the byte where each UTF-16 unit starts (and the end), so that the pieces of
// a broken line name bytes of the item's own text. An invalid byte reads as one U+FFFD: chat is bytes from
// other users and need not be UTF-8.
struct TDecodedText {
    // Bytes has one entry more than Text has UTF-16 units, and its values never decrease.
    QString Text;
    std::vector<std::size_t> Bytes;
};

// The bytes C3 A9 F0 9F 98 80 give three UTF-16 units, one for the first character and a surrogate
// pair for the second, and the offsets 0, 2, 2, 6.
TDecodedText DecodeWithOffsets(std::string_view bytes) {
    TDecodedText decoded;
    decoded.Text.reserve(static_cast<qsizetype>(bytes.size()));
    decoded.Bytes.reserve(bytes.size() + 1);
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const auto continues = [&](std::size_t i, unsigned char low, unsigned char high) {
        return i < bytes.size() && byteAt(i) >= low && byteAt(i) <= high;
    };
    for (std::size_t at = 0; at < bytes.size();) {
        const unsigned char lead = byteAt(at);
        // These defaults stand when no branch below matches: one byte is consumed as U+FFFD and
        // decoding resumes at the very next byte.
        std::size_t length = 1;
        char32_t code = 0xFFFD;
        // The narrowed ranges for the second byte reject overlong forms (after E0 and F0),
        // surrogates (after ED) and codes above 10FFFF (after F4). `continues` also checks the end
        // of the input, so a sequence that is cut off turns into one U+FFFD per byte instead of
        // reading past the end.
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF && continues(at + 1, 0x80, 0xBF)) {
            length = 2;
            code = ((lead & 0x1Fu) << 6) | (byteAt(at + 1) & 0x3Fu);
        } else if (lead >= 0xE0 && lead <= 0xEF &&
                   continues(at + 1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) &&
                   continues(at + 2, 0x80, 0xBF)) {
            length = 3;
            code = ((lead & 0x0Fu) << 12) | ((byteAt(at + 1) & 0x3Fu) << 6) | (byteAt(at + 2) & 0x3Fu);
        } else if (lead >= 0xF0 && lead <= 0xF4 &&
                   continues(at + 1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) &&
                   continues(at + 2, 0x80, 0xBF) && continues(at + 3, 0x80, 0xBF)) {
            length = 4;
            code = ((lead & 0x07u) << 18) | ((byteAt(at + 1) & 0x3Fu) << 12) |
                   ((byteAt(at + 2) & 0x3Fu) << 6) | (byteAt(at + 3) & 0x3Fu);
        }
        const char32_t one[] = {code};
        const QString unit = QString::fromUcs4(one, 1);
        // Both halves of a surrogate pair get the offset of the same first byte.
        for (qsizetype k = 0; k < unit.size(); ++k)
            decoded.Bytes.push_back(at);
        decoded.Text += unit;
        at += length;
    }
    // The closing entry lets a piece that reaches the end of the text look up its end like any
    // other.
    decoded.Bytes.push_back(bytes.size());
    return decoded;
}

int32_t CeilPixels(qreal width) {
    return static_cast<int32_t>(std::ceil(width));
}

} // namespace

TBBCode::TBBCode(QWidget* control) : ResourceFolder(ProgramFolder() + "/data/client"), control_(control) {
    // The values have blue in the high byte, so red is 0x0000FF and navy 0x800000.
    static const std::pair<const char*, TColor> kColors[] = {
        {"black", 0x000000},    {"maroon", 0x000080},  {"green", 0x008000}, {"olive", 0x008080},
        {"navy", 0x800000},     {"purple", 0x800080},  {"teal", 0x808000},  {"gray", 0x808080},
        {"silver", 0xC0C0C0},   {"red", 0x0000FF},     {"lime", 0x00FF00},  {"yellow", 0x00FFFF},
        {"blue", 0xFF0000},     {"fuchsia", 0xFF00FF}, {"aqua", 0xFFFF00},  {"lightgray", 0xC0C0C0},
        {"darkgray", 0x808080}, {"white", 0xFFFFFF}};
    for (const auto& [name, color] : kColors)
        AddColor(name, color);
    // Creates the image that later calls draw into; there are no items to lay out yet.
    Resize();
}

TBBCode::~TBBCode() = default;

// Each pair is applied to the result of the pairs before it. No inserted markup contains a pattern
// of the list, and a new pattern must keep that true. A picture named here must also be in
// IsKnownResource, otherwise its source is shown as text.
const std::vector<std::pair<std::string, std::string>>& TBBCode::EmojiReplacements() {
    static const std::vector<std::pair<std::string, std::string>> kReplacements = {
        {"\U0001F620", "[img]resource:emoji_angry[/img]"},
        {"\U0001F600", "[img]resource:emoji_biggrin[/img]"},
        {"\U0001F970", "[img]resource:emoji_love[/img]"},
        {"\U0001F914", "[img]resource:emoji_ponder[/img]"},
        {"\U0001F644", "[img]resource:emoji_rolleyes[/img]"},
        {"\U0001F642", "[img]resource:emoji_smile[/img]"},
        {"\u263A", "[img]resource:emoji_smile[/img]"},
        {"\U0001F61B", "[img]resource:emoji_tongue[/img]"},
        {"\U0001F609", "[img]resource:emoji_wink[/img]"},
        {"\U0001F974", "[img]resource:emoji_woozy[/img]"},
        {":D", "[img]resource:emoji_biggrin[/img]"},
        {":)", "[img]resource:emoji_smile[/img]"},
        {";)", "[img]resource:emoji_wink[/img]"},
        {":(", "[img]resource:emoji_sad[/img]"},
        {":mad:", "[img]resource:emoji_mad[/img]"},
        {":cool:", "[img]resource:emoji_cool[/img]"},
        {":rolleyes:", "[img]resource:emoji_rolleyes[/img]"},
        {":confused:", "[img]resource:emoji_confused[/img]"},
        {":eek:", "[img]resource:emoji_eek[/img]"}};
    return kReplacements;
}

// The whole name must match a list entry, ignoring case, so a name with folder parts in it isn't
// found.
bool TBBCode::IsKnownResource(const std::string& name) {
    static const std::set<std::string> kNames = {
        "emoji_angry",  "emoji_biggrin",  "emoji_love",      "emoji_ponder", "emoji_rolleyes",
        "emoji_smile",  "emoji_tongue",   "emoji_wink",      "emoji_woozy",  "emoji_sad",
        "emoji_mad",    "emoji_cool",     "emoji_confused",  "emoji_eek",    "emoji_buster",
        "emoji_cry",    "emoji_devilish", "emoji_dizzy",     "emoji_frown",  "emoji_grumble",
        "emoji_hammer", "emoji_hmm",      "emoji_idiot",     "emoji_king",   "emoji_laugh",
        "emoji_lol",    "emoji_pleased",  "emoji_sceptical", "emoji_upset",  "emoji_wall",
        "emoji_yell"};
    return kNames.count(LowerCase(name)) != 0;
}

// Names are stored in lower case to match the lookup in ColorByName; adding a name again replaces
// its colour.
void TBBCode::AddColor(const std::string& name, TColor color) {
    colors_[LowerCase(name)] = color;
}

// Takes "#rrggbb" or a registered name, ignoring case and surrounding blanks; anything else gives
// 0, which is black. "#ff8000" yields 0xFF | 0x80 << 8 | 0 = 0x0080FF, since the written order is
// red first and the stored order has red lowest.
TBBCode::TColor TBBCode::ColorByName(const std::string& text) const {
    const std::string name = LowerCase(Trim(text));
    if (name.size() == 7 && name[0] == '#' &&
        std::all_of(name.begin() + 1, name.end(), [](char c) { return HexDigit(c) >= 0; })) {
        const auto hex = [&](std::size_t at) {
            return static_cast<TColor>(HexDigit(name[at]) * 16 + HexDigit(name[at + 1]));
        };
        return hex(1) | (hex(3) << 8) | (hex(5) << 16);
    }
    if (const auto it = colors_.find(name); it != colors_.end()) return it->second;
    return 0;
}

// Goes back to the control's font as it is now, so a changed control font affects text added
// later, while existing items keep the font they were saved with.
void TBBCode::ResetFont() {
    font_.BrushColor = 0xFF00FF;
    font_.FontColor = 0;
    const QFont controlFont = control_ != nullptr ? control_->font() : QFont();
    font_.FontName = controlFont.family().toStdString();
    // QFontInfo gives pixels even when the font was set in points, where QFont::pixelSize() itself
    // returns -1.
    font_.FontHeight = QFontInfo(controlFont).pixelSize();
    font_.FontStyle.Clear();
}

// Assigns only the TFontState part of the item and leaves its text and placement alone. The copy
// is what keeps later tags from restyling it.
void TBBCode::SaveFont(TTextItem& item) const {
    static_cast<TFontState&>(item) = font_;
}

// Needs the item's font and text set beforehand. An empty text gets width 0 but still the font's
// height, so an item that only carried a tag counts towards the height of its line.
void TBBCode::MeasureItem(TTextItem& item) const {
    const QFontMetrics metrics(MakeFont(item.FontName, item.FontHeight, item.FontStyle));
    item.Width = metrics.horizontalAdvance(QString::fromStdString(item.Text));
    item.Height = metrics.height();
}

void TBBCode::AddText(const std::string& text, bool continueLine) {
    std::string replaced = text;
    for (const auto& [what, with] : EmojiReplacements())
        ReplaceAll(replaced, what, with);
    // Taken before anything is appended, so that Layout draws just the new items.
    const std::size_t first = items_.size();
    // With no item to go on from, the first line is treated as a new one even if continueLine is
    // set.
    Parse(SplitLines(replaced), continueLine && !items_.empty());
    Layout(first);
}

void TBBCode::AddLiteral(const std::string& text, TFontStyles style) {
    const std::size_t first = items_.size();
    ResetFont();
    font_.FontStyle = style;
    auto item = std::make_unique<TTextItem>();
    SaveFont(*item);
    item->Text = text;
    // Only the very first item opens a line; a later literal goes on where the last item ended.
    item->NewLine = items_.empty();
    MeasureItem(*item);
    items_.push_back(std::move(item));
    ResetFont();
    Layout(first);
}

// Resize gives a blank image and resets the overflow flag; without it the old text would stay
// visible.
void TBBCode::Clear() {
    items_.clear();
    link_.clear();
    Resize();
}

// Makes items without placing them; the caller runs Layout afterwards. "[b]Hi[/b] you" becomes an
// empty item, a bold "Hi" and a plain " you". An empty source line makes no item and so takes up
// no height.
void TBBCode::Parse(const std::vector<std::string>& lines, bool continueFirst) {
    bool firstLine = true;
    for (const std::string& line : lines) {
        // Styles and colour end with the source line, while link_ runs on over the following lines
        // until "/url" or the end of the text.
        ResetFont();
        // False only for the first line of a continued text, whose first item then stays on the
        // current line.
        bool first = !(firstLine && continueFirst);
        firstLine = false;
        std::size_t at = 0;
        std::size_t bracket = std::string_view::npos;
        while (at < line.size()) {
            TTagStep step = ParseTag(line, at, bracket);
            if (step.Text.empty() && !step.HasTag) continue;
            auto item = std::make_unique<TTextItem>();
            // The font is saved before the tag of this step is applied, because the step's text
            // stands in front of its tag.
            SaveFont(*item);
            item->Text = std::move(step.Text);
            item->Link = link_;
            item->NewLine = first;
            MeasureItem(*item);
            // The reference survives the move into items_ because the item itself stays where it
            // is on the heap.
            TTextItem& created = *item;
            items_.push_back(std::move(item));
            // Tags match in any case, and unknown ones vanish from the text without effect. Styles
            // are switches and not a stack: in "[b]x[b]y[/b]z" the z is plain, and "/color" goes
            // back to black, not to an enclosing colour. "img" needs no branch, since the picture
            // is made at "/img" from the text just before it.
            const std::string tag = LowerCase(step.Tag);
            const auto style = [&](TFontStyle s, bool on) {
                if (on)
                    font_.FontStyle.Include(s);
                else
                    font_.FontStyle.Exclude(s);
            };
            if (tag == "b" || tag == "/b")
                style(fsBold, tag == "b");
            else if (tag == "i" || tag == "/i")
                style(fsItalic, tag == "i");
            else if (tag == "u" || tag == "/u")
                style(fsUnderline, tag == "u");
            else if (tag == "s" || tag == "/s")
                style(fsStrikeOut, tag == "s");
            else if (tag == "url")
                link_ = step.Param;
            else if (tag == "/url")
                link_.clear();
            else if (tag == "color")
                font_.FontColor = ColorByName(step.Param);
            else if (tag == "/color")
                font_.FontColor = 0;
            else if (tag == "/img")
                LoadImage(created, created.Text);
            first = false;
        }
    }
    // A url left open ends with the text that opened it.
    link_.clear();
}

std::unique_ptr<QImage> TBBCode::PictureFromSource(const std::string& source,
                                                   const std::string& resourceFolder) {
    // Chat text comes from other users: it may name the program's own pictures or carry a small picture
    // inline, never a file of this computer.
    if (StartsText("resource:", source)) {
        const std::string name = LowerCase(source.substr(9));
        // Must come before the name becomes part of a path.
        if (!IsKnownResource(name)) return nullptr;
        // Read once: a line of smileys would read the same file for every one of them.
        static std::map<std::string, QImage> loaded;
        // The full path is the key, so objects with different resource folders don't get each
        // other's pictures.
        const std::string file = resourceFolder + "/" + name + ".png";
        auto found = loaded.find(file);
        if (found == loaded.end()) {
            const QImage image(QString::fromStdString(file));
            // A failed load isn't remembered, so the next use tries the file again.
            if (image.isNull()) return nullptr;
            found = loaded.emplace(file, image).first;
        }
        // QImage shares its pixels between copies until one is changed, so this costs little per
        // smiley.
        return std::make_unique<QImage>(found->second);
    }
    if (StartsText("base64:", source)) {
        const std::string_view data = std::string_view(source).substr(7);
        // Bounds the encoded length before decoding: (65536 + 2) / 3 * 4 = 87384 characters, the
        // padded length for 65536 bytes. DecodeSmallImage then checks the exact size.
        if (static_cast<int64_t>(data.size()) > (kMaxImageBytes + 2) / 3 * 4) return nullptr;
        const auto bytes = DecodeBase64(data);
        return bytes ? DecodeSmallImage(*bytes) : nullptr;
    }
    // What follows the prefix is taken as the picture's raw bytes.
    if (StartsText("data:", source)) return DecodeSmallImage(source.substr(5));
    return nullptr;
}

// If no picture results, the item keeps its text and measured size, and the source appears as
// ordinary text.
void TBBCode::LoadImage(TTextItem& item, const std::string& source) {
    std::unique_ptr<QImage> image = PictureFromSource(source, ResourceFolder);
    if (!image) return;
    // `source` may be this same string, as in the call from Parse, so it must not be read after
    // this.
    item.Text.clear();
    item.Width = image->width();
    item.Height = image->height();
    item.Image = std::move(image);
}

// Sets the used height and enlarges the image only if that no longer fits. An image of 100 rows
// that needs 120 gets 200; one of 20000 that needs 21000 is held to 32767.
void TBBCode::GrowBitmap(int32_t height) {
    height_ = std::max(1, height);
    if (height_ <= bitmap_.height()) return;
    // At least twice the rows: growing line by line would copy the whole chat for every line.
    const int64_t rows = std::max<int64_t>(height_, 2 * static_cast<int64_t>(bitmap_.height()));
    QImage grown(bitmap_.width(), static_cast<int>(std::min<int64_t>(rows, std::max(height_, kMaxHeight))),
                 QImage::Format_ARGB32_Premultiplied);
    // If the larger image can't be allocated, the exact height is tried.
    if (grown.isNull()) grown = QImage(bitmap_.width(), height_, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the rows below the copied ones must be transparent.
    grown.fill(Qt::transparent);
    {
        // The painter has its own scope because it must be finished before its image is moved.
        QPainter painter(&grown);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, bitmap_);
    }
    bitmap_ = std::move(grown);
}

bool TBBCode::MakeRoom(int32_t y, int32_t lineHeight) {
    // Summed in 64 bits so that the comparison itself can't overflow. With y = 32760 and a line of
    // 16 the sum is 32776, past the limit of 32767.
    if (static_cast<int64_t>(y) + lineHeight > kMaxHeight) {
        overflowed_ = true;
        return false;
    }
    if (y + lineHeight >= height_) GrowBitmap(y + lineHeight);
    return true;
}

// Places items left to right from index `first` on and draws each one as it goes. Items before
// `first` are neither moved nor redrawn, so `first` must be 0 whenever the image is new.
void TBBCode::Layout(std::size_t first) {
    int32_t x = 0;
    int32_t y = 0;
    int32_t lineHeight = 0;
    if (first > 0 && first <= items_.size()) {
        // Go on in the line of the last item, as tall as that line's tallest item so far.
        const TTextItem& previous = *items_[first - 1];
        x = previous.Right();
        y = previous.Top();
        // Items of one line share the same top, so walking back until it changes finds the tallest
        // of them.
        for (std::size_t k = first; k > 0 && items_[k - 1]->Top() == y; --k)
            lineHeight = std::max(lineHeight, items_[k - 1]->Height);
    }
    // ParagraphSpacing goes between source lines, not between wrapped ones, and not above the
    // first. After a line of height 16 at y = 0, a wrap goes on at 16 and a new source line at 20
    // with the default spacing.
    const auto startLine = [&](bool paragraph) {
        x = 0;
        y += lineHeight;
        if (paragraph && y > 0) y += ParagraphSpacing;
        lineHeight = 0;
    };
    for (std::size_t i = first; i < items_.size(); ++i) {
        TTextItem& item = *items_[i];
        // Pieces from an earlier layout belong to another width.
        item.Pieces.clear();
        const QRect unplaced(0, kMaxHeight, item.Width, item.Height);
        // After the first overflow nothing more is placed, even if a lower item would still fit,
        // so the visible text has no gaps.
        if (overflowed_) {
            item.Bounds = unplaced;
            continue;
        }
        if (item.NewLine) startLine(true);
        const bool tooWide = x + item.Width > bitmap_.width();
        if (tooWide && !item.Image && !item.Text.empty()) {
            if (!LayoutBroken(item, x, y, lineHeight)) item.Bounds = unplaced;
            continue;
        }
        // A picture moves to the next line only if something stands before it; at x = 0 a new line
        // would offer no more room, so it is drawn there and cut at the edge.
        if (tooWide && x > 0) startLine(false);
        lineHeight = std::max(lineHeight, item.Height);
        // Has to run before a painter is opened, since growing replaces bitmap_.
        if (!MakeRoom(y, lineHeight)) {
            item.Bounds = unplaced;
            continue;
        }
        {
            QPainter painter(&bitmap_);
            if (item.Image) {
                painter.drawImage(x, y, *item.Image);
            } else if (!item.Text.empty()) {
                painter.setFont(MakeFont(item.FontName, item.FontHeight, item.FontStyle));
                painter.setPen(ToQColor(item.FontColor));
                painter.drawText(QRect(x, y, std::max(1, item.Width), std::max(1, item.Height)),
                                 Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine,
                                 QString::fromStdString(item.Text));
            }
        }
        item.Bounds = QRect(x, y, item.Width, item.Height);
        x += item.Width;
    }
    // Only the control's height follows the text; its width determines the wrapping and is left
    // alone.
    if (control_ != nullptr) {
        if (control_->height() != height_) control_->resize(control_->width(), height_);
        control_->update();
    }
}

// Called by Layout when the text doesn't fit in the rest of the line. The first piece may share
// the line at x; each further piece starts at x = 0 with the full width.
bool TBBCode::LayoutBroken(TTextItem& item, int32_t& x, int32_t& y, int32_t& lineHeight) {
    const int32_t width = std::max(1, bitmap_.width());
    const TDecodedText decoded = DecodeWithOffsets(item.Text);
    // One layout of the whole text breaks it line by line in one pass: measuring ever longer prefixes would
    // cost a long text the square of its length.
    QTextLayout layout(decoded.Text, MakeFont(item.FontName, item.FontHeight, item.FontStyle));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const auto startLine = [&] {
        // Wrapped lines follow each other without ParagraphSpacing.
        x = 0;
        y += lineHeight;
        lineHeight = 0;
    };
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (x > 0 && x < width) {
        // The text starts on the line it joins, after the sender's name, when its first word fits there; a
        // word that would be cut to fill the rest of that line starts on the next one instead.
        line.setLineWidth(width - x);
        const qsizetype end = line.textStart() + line.textLength();
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, decoded.Text);
        // Suppose 50 pixels are left. "Hello world" with a "Hello" of 40 breaks after the blank,
        // which is a proper break, and stays. A word of 70 would be split at a place that is no
        // line boundary, so it moves down.
        breaks.setPosition(end);
        if (CeilPixels(line.naturalTextWidth()) > width - x ||
            (end < decoded.Text.size() && !breaks.isAtBoundary())) {
            // Lines can only be made in sequence, so the layout is begun again to get the first
            // line back at the start of the text.
            layout.endLayout();
            layout.clearLayout();
            layout.beginLayout();
            line = layout.createLine();
            startLine();
        }
    } else if (x > 0) {
        // The current line is already full, so there is nothing to try on it.
        startLine();
    }
    // A first piece that joined a line keeps its narrower width; one at the left edge gets the
    // whole line.
    if (x == 0) line.setLineWidth(width);
    bool placed = true;
    while (line.isValid()) {
        lineHeight = std::max(lineHeight, item.Height);
        if (!MakeRoom(y, lineHeight)) {
            placed = false;
            break;
        }
        {
            QPainter painter(&bitmap_);
            painter.setPen(ToQColor(item.FontColor));
            // QTextLine adds its own position when drawing; subtracting it puts the piece exactly
            // at (x, y). The font comes from the layout, so only the pen is set.
            line.draw(&painter, QPointF(x, y) - line.position());
        }
        const auto start = static_cast<std::size_t>(line.textStart());
        const auto end = start + static_cast<std::size_t>(line.textLength());
        // Created before the current piece is finished because its validity tells whether this
        // piece is the last.
        QTextLine next = layout.createLine();
        // The last piece reaches as far as its trailing blanks, where the next item goes on.
        const int32_t right = next.isValid() ? x + CeilPixels(line.naturalTextWidth())
                                             : std::min(width, x + CeilPixels(line.horizontalAdvance()));
        // Overwritten for each piece, so it ends up as the last one, from which Layout goes on.
        item.Bounds = QRect(x, y, std::max(0, right - x), item.Height);
        // Converts UTF-16 positions to bytes. With offsets 0, 1, 3, 4, 5, 6 for "né ok", the units
        // 3 to 5 ("ok") give start 4 and length 2.
        item.Pieces.push_back({decoded.Bytes[start], decoded.Bytes[end] - decoded.Bytes[start], item.Bounds});
        x = right;
        if (next.isValid()) {
            next.setLineWidth(width);
            startLine();
        }
        line = next;
    }
    layout.endLayout();
    // A text that ended up on one line stands whole.
    if (item.Pieces.size() == 1) item.Pieces.clear();
    return placed;
}

// Draws just the rows in use; the source rectangle leaves out the spare rows that GrowBitmap
// added.
void TBBCode::Paint(QPainter& painter) const {
    painter.drawImage(QPoint(0, 0), bitmap_, QRect(0, 0, bitmap_.width(), height_));
}

void TBBCode::Resize() {
    // A floor of 1 keeps the image valid when there is no control or it has no size yet.
    const int32_t width = control_ != nullptr ? std::max(1, control_->width()) : 1;
    const int32_t height = control_ != nullptr ? std::max(1, control_->height()) : 1;
    bitmap_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    bitmap_.fill(Qt::transparent);
    height_ = height;
    // Must be reset before Layout, which would otherwise leave every item unplaced.
    overflowed_ = false;
    Layout(0);
}

} // namespace tolvane
