#pragma once
// Chat lines in a small bracket markup, laid out with line wrapping into an off-screen picture that a
// control paints.

#include "model/MapLabel.h"

#include <QFont>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class QWidget;

namespace tolvane {

class TBBCode {
public:
    // Colours are $BBGGRR: red in the low byte.
    using TColor = uint32_t;

    // What a piece of text is drawn with.
    struct TFontState {
        TColor BrushColor = 0; // kept with the font, not used for drawing
        TColor FontColor = 0;
        int32_t FontHeight = 0;
        TFontStyles FontStyle;
        std::string FontName;
    };

    // A part of an item's text on a line of its own: bytes [Start, Start + Length) of the text.
    struct TPiece {
        std::size_t Start = 0;
        std::size_t Length = 0;
        QRect Bounds;
    };

    struct TTextItem : TFontState {
        bool NewLine = false; // the first item of a source line
        std::string Text;     // empty for a picture
        std::string Link;     // the address of an enclosing url tag; kept for later use
        // Where the item was drawn; for a text broken over lines, where its last piece was. Left, top, right,
        // bottom all -1 until laid out.
        QRect Bounds{QPoint(-1, -1), QPoint(-2, -2)};
        int32_t Width = 0;
        int32_t Height = 0;
        std::unique_ptr<QImage> Image;
        // A text wider than the rest of its line, broken at word boundaries (inside a word only when the word
        // is wider than a line): its pieces in order. Empty when the item stands whole at Bounds.
        std::vector<TPiece> Pieces;

        int32_t Left() const { return Bounds.left(); }
        int32_t Top() const { return Bounds.top(); }
        // Exclusive edges: x + Width and y + Height.
        int32_t Right() const { return Bounds.left() + Bounds.width(); }
        int32_t Bottom() const { return Bounds.top() + Bounds.height(); }
    };

    // Pictures from chat text are decoded only within these limits.
    static constexpr int64_t kMaxImageBytes = 64 * 1024;
    static constexpr int32_t kMaxImageSide = 128;
    // The picture grows to at most this many rows: one chat text of line breaks or smileys could otherwise
    // ask for gigabytes. Items below are kept but neither placed nor drawn.
    static constexpr int32_t kMaxHeight = 32767;

    explicit TBBCode(QWidget* control);
    virtual ~TBBCode();
    TBBCode(const TBBCode&) = delete;
    TBBCode& operator=(const TBBCode&) = delete;

    void AddColor(const std::string& name, TColor color);
    TColor ColorByName(const std::string& text) const;

    // Appends markup: the emoji become pictures, every source line starts a new line. With continueLine
    // the first source line goes on after the last item instead.
    void AddText(const std::string& text, bool continueLine = false);
    // Appends text as it stands (no markup, no emoji) on the current line, e.g. a sender's name.
    void AddLiteral(const std::string& text, TFontStyles style = {fsBold});
    // Drops every item and clears the picture.
    void Clear();

    void Paint(QPainter& painter) const;
    // The picture takes the control's size and everything is laid out again.
    void Resize();

    const std::vector<std::unique_ptr<TTextItem>>& Items() const { return items_; }
    // The laid-out text: a copy of the picture's used rows.
    QImage Bitmap() const { return bitmap_.copy(0, 0, bitmap_.width(), height_); }
    int32_t Height() const { return height_; }
    // Whether some item did not fit within kMaxHeight rows; such items stand at (0, kMaxHeight).
    bool Overflowed() const { return overflowed_; }
    // The whole drawing surface, spare rows below Height() included.
    const QImage& Picture() const { return bitmap_; }
    QWidget* Control() const { return control_; }

    // The emoji text replacements in the order they apply.
    static const std::vector<std::pair<std::string, std::string>>& EmojiReplacements();
    // The picture an [img] source names, or null: "resource:" with one of the program's emoji pictures,
    // "base64:" or "data:" with a small picture; never a file.
    static std::unique_ptr<QImage> PictureFromSource(const std::string& source,
                                                     const std::string& resourceFolder);
    // Whether "resource:<name>" may be shown (the program's own emoji pictures).
    static bool IsKnownResource(const std::string& name);
    // Where the program's pictures are: <program folder>/data/client unless set.
    std::string ResourceFolder;

    int32_t ParagraphSpacing = 4;

private:
    void ResetFont();
    void SaveFont(TTextItem& item) const;
    void Parse(const std::vector<std::string>& lines, bool continueFirst);
    void LoadImage(TTextItem& item, const std::string& source);
    void Layout(std::size_t first);
    // Places a text item too wide for the rest of its line from (x, y) on, in pieces over as many lines as
    // it takes; x, y and lineHeight end where the next item goes on. False when the picture overflowed.
    bool LayoutBroken(TTextItem& item, int32_t& x, int32_t& y, int32_t& lineHeight);
    // Makes the picture tall enough for a line from y down; false, with overflowed_ set, past kMaxHeight.
    bool MakeRoom(int32_t y, int32_t lineHeight);
    void MeasureItem(TTextItem& item) const;
    void GrowBitmap(int32_t height);

    std::vector<std::unique_ptr<TTextItem>> items_;
    QWidget* control_;
    // Taller than the text as it grows, so that a long chat is not copied for every new line; the rows
    // from height_ down are transparent and not shown.
    QImage bitmap_;
    int32_t height_ = 1;
    bool overflowed_ = false;
    std::map<std::string, TColor> colors_;
    TFontState font_;
    std::string link_;
};

} // namespace tolvane
