/*
 * Drives the chat text renderer TBBCode against a real Qt widget and checks the item list, the
 * layout and the drawn picture it produces. Markup goes in through AddText or, taken as it stands,
 * through AddLiteral; the results are read from Items, Bitmap, Picture and Height. The renderer
 * takes its wrapping width from the widget and sets the widget's height to that of the text, so
 * tests that depend on wrapping resize the widget first. Text accumulates from call to call, which
 * is why loops over cases call Clear before adding their own.
 */
#include "client/ui/BBCode.h"

#include "client/ui/tests/StandaloneWindowsSupport.h"
#include "protocol/Base64.h"

#include <QBuffer>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvane {
namespace {

using testing::PngBytes;
using testing::WindowsApplication;

// Gives each test a new widget and a new renderer bound to it, so items, added colours and picture
// size don't carry over from one test to the next.
class BBCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        WindowsApplication();
        // The width is what matters: it is the line width for layout. The height is overwritten as
        // soon as text is laid out.
        control.resize(400, 50);
        code = std::make_unique<TBBCode>(&control);
        // Smileys and "resource:" pictures are looked up in this folder, so it has to be set
        // before a test adds text containing them.
        code->ResourceFolder = testing::ClientDataFolder();
    }

    // Members are initialised in declaration order, so this one must stay above the widget: Qt
    // needs its application object before a QWidget is constructed, and SetUp runs too late for
    // that.
    const bool applicationReady_ = (testing::WindowsApplication(), true); // before any widget
    QWidget control;
    // Declared after the widget whose address it is given, so it is destroyed before the widget
    // is.
    std::unique_ptr<TBBCode> code;
};

// Picture says only whether the item has an image; a picture item is expected to have an empty
// Text.
struct TExpectedItem {
    std::string Text;
    bool Bold;
    bool NewLine;
    bool Picture;
};

// A tag ends the text before it and that text becomes items even when empty, so a line that opens
// with a tag starts with an empty item. Text before a tag is also cut after its blanks: "a b [i]c"
// gives "a ", "b ", an empty rest and "c". Without a tag nothing is cut, so "a b c" stays one
// item. A smiley counts as a tag here: ": hi :)" gives ": ", "hi ", an empty item and the picture.
TEST_F(BBCodeTest, SplitsLinesIntoItemsAtTagsAndBlanksBeforeTags) {
    struct TCase {
        std::string Markup;
        std::vector<TExpectedItem> Items;
    };
    // NewLine is true only on the first item of a source line, as on "y " after the line break. A
    // text that is nothing but a line break yields no items.
    const TCase cases[] = {
        {"[b]Red[/b]: hi :)",
         {{"", false, true, false},
          {"Red", true, false, false},
          {": ", false, false, false},
          {"hi ", false, false, false},
          {"", false, false, false},
          {"", false, false, true}}},
        {"a b c", {{"a b c", false, true, false}}},
        {"a b [i]c",
         {{"a ", false, true, false},
          {"b ", false, false, false},
          {"", false, false, false},
          {"c", false, false, false}}},
        // Formatting ends with the source line; an unknown tag is dropped; an open "[" takes the rest.
        {"[b]x\ny [foo]z [b",
         {{"", false, true, false},
          {"x", true, false, false},
          {"y ", false, true, false},
          {"", false, false, false},
          {"z ", false, false, false},
          {"", false, false, false}}},
        {"\r\n", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Markup);
        code->Clear();
        code->AddText(c.Markup);
        // Fatal on purpose: the loop below indexes the renderer's items by the expected count and
        // would run past the end if there were fewer.
        ASSERT_EQ(code->Items().size(), c.Items.size());
        for (std::size_t i = 0; i < c.Items.size(); ++i) {
            SCOPED_TRACE(i);
            const TBBCode::TTextItem& item = *code->Items()[i];
            EXPECT_EQ(item.Text, c.Items[i].Text);
            EXPECT_EQ(item.FontStyle.Contains(fsBold), c.Items[i].Bold);
            EXPECT_EQ(item.NewLine, c.Items[i].NewLine);
            EXPECT_EQ(item.Image != nullptr, c.Items[i].Picture);
            EXPECT_GE(item.Left(), 0);
        }
    }
}

// Underline, strike-out and the address of a url tag hold from their tag to its closing tag; tag names
// are read in any case, the address as written.
TEST_F(BBCodeTest, UnderlineStrikeOutAndLinksFollowTheirTags) {
    struct TItem {
        std::string Text;
        bool Underline;
        bool StrikeOut;
        std::string Link;
    };
    struct TCase {
        std::string Markup;
        std::vector<TItem> Items;
    };
    // Tags need not nest. In the second case [/url] comes before [/u], so the empty item between
    // the two closing tags is still underlined but has no link any more, and "d" after both has
    // neither. The empty items carry the state that held where their text would have stood, which
    // is why they are checked too.
    const TCase cases[] = {
        {"[u]a[/u] [s]b[/s] c",
         {{"", false, false, ""},
          {"a", true, false, ""},
          {" ", false, false, ""},
          {"", false, false, ""},
          {"b", false, true, ""},
          {" c", false, false, ""}}},
        {"[url=http://x.example/?a=b]go [u]here[/url][/u]d",
         {{"", false, false, ""},
          {"go ", false, false, "http://x.example/?a=b"},
          {"", false, false, "http://x.example/?a=b"},
          {"here", true, false, "http://x.example/?a=b"},
          {"", true, false, ""},
          {"d", false, false, ""}}},
        {"[URL=Http://X.Example]a[/URL][U][S]b",
         {{"", false, false, ""},
          {"a", false, false, "Http://X.Example"},
          {"", false, false, ""},
          {"", true, false, ""},
          {"b", true, true, ""}}},
        // Styles end with the source line.
        {"[u][s]a\nb",
         {{"", false, false, ""}, {"", true, false, ""}, {"a", true, true, ""}, {"b", false, false, ""}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Markup);
        code->Clear();
        code->AddText(c.Markup);
        ASSERT_EQ(code->Items().size(), c.Items.size());
        for (std::size_t i = 0; i < c.Items.size(); ++i) {
            SCOPED_TRACE(i);
            const TBBCode::TTextItem& item = *code->Items()[i];
            EXPECT_EQ(item.Text, c.Items[i].Text);
            EXPECT_EQ(item.FontStyle.Contains(fsUnderline), c.Items[i].Underline);
            EXPECT_EQ(item.FontStyle.Contains(fsStrikeOut), c.Items[i].StrikeOut);
            EXPECT_FALSE(item.FontStyle.Contains(fsBold));
            EXPECT_EQ(item.Link, c.Items[i].Link);
        }
    }

    // A url left open ends with the text that opened it.
    code->Clear();
    // Three items result: the empty one before the tag, "a" with the link, and "b" from the second
    // call without it.
    code->AddText("[url=http://x.example]a");
    code->AddText("b");
    ASSERT_EQ(code->Items().size(), 3u);
    EXPECT_EQ(code->Items()[1]->Link, "http://x.example");
    EXPECT_EQ(code->Items()[2]->Link, "");
}

// One long chat line is read once: every smiley becomes its picture and every blank before a tag splits.
TEST_F(BBCodeTest, ALongLineOfSmileysAndTags) {
    // No blank or line break separates the smileys, so the whole text is a single source line.
    std::string line;
    for (int i = 0; i < 20000; ++i)
        line += ":)";
    for (int i = 0; i < 20000; ++i)
        line += "x ";
    line += "[b]y";
    code->AddText(line);
    const auto& items = code->Items();
    // Each smiley gives an empty item and a picture, 40000 items in all; the "x " parts give 20000
    // more because the final tag splits them at their blanks; the tag then leaves an empty item
    // and "y". That makes 60002, with pictures at the odd indices up to 39999 and the first "x "
    // at 40000.
    ASSERT_EQ(items.size(), 2u * 20000 + 20000 + 2);
    EXPECT_TRUE(items[1]->Image && items[39999]->Image);
    EXPECT_EQ(items[40000]->Text, "x ");
    EXPECT_EQ(items[59999]->Text, "x ");
    EXPECT_TRUE(items.back()->FontStyle.Contains(fsBold));
    EXPECT_EQ(items.back()->Text, "y");
}

TEST_F(BBCodeTest, ColoursByNameOrHexadecimalWithRedInTheLowByte) {
    // The value holds blue, green, red from high byte to low, the reverse of the written order:
    // "#00ff80" has red 00, green FF and blue 80, giving 0x80FF00. Blanks around the name are
    // ignored. An unknown name, a wrong digit, a wrong length or an empty name gives 0, which is
    // also black.
    const std::pair<std::string, TBBCode::TColor> cases[] = {
        {"#FF0000", 0x0000FF}, {" #00ff80 ", 0x80FF00}, {"Red", 0x0000FF}, {"navy", 0x800000},
        {"pink", 0},           {"#GG0000", 0},          {"#FF00", 0},      {"", 0}};
    for (const auto& [name, color] : cases)
        EXPECT_EQ(code->ColorByName(name), color) << name;

    // The items are an empty one, "x", "y ", an empty one and "z". The unknown colour name changes
    // no text: its tag still splits the line, and "z" gets colour 0.
    code->AddText("[color=#FF0000]x[/color]y [color=pink]z");
    ASSERT_EQ(code->Items().size(), 5u);
    EXPECT_EQ(code->Items()[1]->FontColor, 0x0000FFu);
    EXPECT_EQ(code->Items()[2]->FontColor, 0u);
    EXPECT_EQ(code->Items()[4]->Text, "z");
    EXPECT_EQ(code->Items()[4]->FontColor, 0u);
    // Must come after the checks above, which rely on "pink" being unknown. Added names are
    // matched in any case, like the built-in ones.
    code->AddColor("Pink", 0xCBC0FF);
    EXPECT_EQ(code->ColorByName("PINK"), 0xCBC0FFu);
}

TEST_F(BBCodeTest, EveryEmojiAndEveryNamedPictureShowsTheProgramsPicture) {
    // Items pile up over the loop without a Clear, so the picture just added is the last item. The
    // "x" in front shows that a smiley is found directly behind a letter, without a blank.
    for (const auto& [text, markup] : TBBCode::EmojiReplacements()) {
        SCOPED_TRACE(markup);
        code->AddText("x" + text);
        const TBBCode::TTextItem& item = *code->Items().back();
        ASSERT_NE(item.Image, nullptr);
        EXPECT_EQ(item.Text, "");
        // The item takes up exactly the width of its picture, with no room for the replaced text.
        EXPECT_EQ(item.Width, item.Image->width());
    }
    for (const char* name : {"emoji_buster", "EMOJI_KING", "emoji_yell", "emoji_confused"}) {
        code->AddText(std::string("[img]resource:") + name + "[/img]");
        EXPECT_NE(code->Items().back()->Image, nullptr) << name;
    }
}

TEST_F(BBCodeTest, PicturesFromChatTextAreOnlySmallInlineOnesOrTheProgramsOwn) {
    const std::string dir = testing::ClientDataFolder();
    const std::string localPicture = std::filesystem::temp_directory_path() / "tolvane_bbcode_test.png";
    // The temporary stream is closed at the end of this statement, so the picture is completely on
    // disk before the cases use it. It is a valid small PNG, so its refusal below comes from the
    // kind of source and not from a missing or broken file.
    std::ofstream(localPicture, std::ios::binary) << PngBytes(8, 8);
    struct TCase {
        std::string Source;
        bool Shown;
    };
    // A side of 128 pixels is accepted and 129 is refused, in width and in height alike. The limit
    // on bytes is separate from the one on pixels: a 1 by 1 PNG followed by kMaxImageBytes zero
    // bytes is small as a picture but still refused for its length. The prefix is read in any
    // case. Plain paths, "file:" sources and resource names containing a path give no picture,
    // even where a file exists.
    const TCase cases[] = {
        {"base64:" + EncodeBase64(PngBytes(16, 16)), true},
        {"BASE64:" + EncodeBase64(PngBytes(128, 128)), true},
        {"base64:" + EncodeBase64(PngBytes(129, 16)), false},
        {"base64:" + EncodeBase64(PngBytes(16, 129)), false},
        {"base64:not a picture", false},
        {"data:" + PngBytes(20, 10), true},
        {"data:" + PngBytes(2000, 2000), false},
        {"data:" + std::string(TBBCode::kMaxImageBytes + 1, 'x'), false},
        {"data:" + PngBytes(1, 1) + std::string(TBBCode::kMaxImageBytes, '\0'), false},
        {localPicture, false},
        {"resource:emoji_nosuch", false},
        {"resource:../../" + dir + "/emoji_smile", false},
        {"file:" + localPicture, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Source.substr(0, 40));
        EXPECT_EQ(TBBCode::PictureFromSource(c.Source, dir) != nullptr, c.Shown);
    }
    // In chat text a refused picture stays as its source text.
    code->AddText("[img]" + localPicture + "[/img]");
    ASSERT_EQ(code->Items().size(), 2u);
    EXPECT_EQ(code->Items()[1]->Text, localPicture);
    EXPECT_EQ(code->Items()[1]->Image, nullptr);
    std::filesystem::remove(localPicture);
}

TEST_F(BBCodeTest, ALiteralIsOneItemOnTheCurrentLineWithoutMarkupOrEmoji) {
    code->AddText("12:00:00 ");
    code->AddLiteral("[img]/etc/passwd[/img] :)");
    // The second argument makes the text go on in the current line; without it AddText starts a
    // new one. The literal counts as one item, and the text adds ": ", an empty item and "hi",
    // five with the time. The literal's bold must not spread to them.
    code->AddText(": [i]hi[/i]", true);
    ASSERT_EQ(code->Items().size(), 5u);
    const TBBCode::TTextItem& sender = *code->Items()[1];
    EXPECT_EQ(sender.Text, "[img]/etc/passwd[/img] :)");
    EXPECT_TRUE(sender.FontStyle.Contains(fsBold));
    EXPECT_FALSE(sender.NewLine);
    EXPECT_EQ(sender.Image, nullptr);
    EXPECT_EQ(sender.Top(), 0);
    EXPECT_EQ(sender.Left(), code->Items()[0]->Right());
    EXPECT_FALSE(code->Items()[2]->NewLine);
    EXPECT_EQ(code->Items()[2]->Top(), 0);
    EXPECT_FALSE(code->Items()[2]->FontStyle.Contains(fsBold));
    EXPECT_TRUE(code->Items()[4]->FontStyle.Contains(fsItalic));
}

TEST_F(BBCodeTest, LaysOutLinesBelowTheTallestItemAndWrapsAtTheWidth) {
    // A line that starts with a picture taller than its text.
    code->AddText("[img]base64:" + EncodeBase64(PngBytes(10, 60)) + "[/img]x");
    code->AddText("next");
    // A reference to the renderer's own list, read again after later calls to AddText, Resize and
    // Clear. It sees their results only because Items returns the same container throughout.
    const auto& items = code->Items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1]->Height, 60);
    EXPECT_EQ(items[2]->Top(), 0);
    // The picture and "x" share the first line, so the next line starts below the taller of the
    // two, 60 pixels, plus the paragraph spacing.
    EXPECT_EQ(items[3]->Top(), 60 + code->ParagraphSpacing);
    EXPECT_GE(code->Bitmap().height(), items[3]->Bottom());
    EXPECT_EQ(control.height(), code->Bitmap().height());

    // Laid out again from the start after a resize, appending goes on below the last item.
    control.resize(60, 10);
    // The renderer is told of the new width explicitly; this lays the existing items out again
    // without the text being added anew.
    code->Resize();
    EXPECT_EQ(items[3]->Top(), 60 + code->ParagraphSpacing);
    code->AddText("more");
    EXPECT_EQ(items[4]->Top(), items[3]->Bottom() + code->ParagraphSpacing);

    // Items that do not fit go to the next line whole.
    code->Clear();
    // The tag at the end matters: it makes the four words separate items, which with the empty one
    // and "e" are six. The width is still 60 from the resize above, too little for two of the
    // words side by side.
    code->AddText("aaaaaaaa bbbbbbbb cccccccc dddddddd [b]e");
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0]->Top(), 0);
    EXPECT_GT(items[1]->Top(), 0);
    EXPECT_EQ(items[1]->Left(), 0);
}

// A text wider than the rest of its line is broken into pieces that are its own bytes, in order, each on a
// line of its own within the width: at blanks, and between the characters of a word wider than a line. Bytes
// that are no UTF-8 are kept as they are.
TEST_F(BBCodeTest, ATextWiderThanTheLineBreaksIntoPiecesOfItsBytes) {
    const std::string longWord(200, 'm');
    std::string euros;
    for (int i = 0; i < 60; ++i)
        euros += "\xE2\x82\xAC";
    const std::pair<const char*, std::string> cases[] = {
        {"words", "aaaaaaaa bbbbbbbb cccccccc dddddddd eeeeeeee ffffffff gggggggg hhhhhhhh"},
        {"a long word", "a " + longWord + " b"},
        {"three-byte letters", euros},
        {"four-byte letters and bytes that are no UTF-8",
         "\xF0\x9F\x9A\x82\xFF\xC3 x \xE2\x82 " + longWord + " \xF0\x9F\x9A\x82"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        control.resize(120, 1);
        code->Clear();
        code->AddText("12:00:00 ");
        code->AddText(text, true);
        // No tag and no smiley occurs in the texts, so each stays one item and the breaking shows
        // only in its Pieces.
        ASSERT_EQ(code->Items().size(), 2u);
        const TBBCode::TTextItem& item = *code->Items()[1];
        ASSERT_GT(item.Pieces.size(), 1u);
        std::string joined;
        // On the line of the time when its first word fits there, else on the next.
        int32_t top = item.Pieces[0].Bounds.top();
        EXPECT_TRUE(top == code->Items()[0]->Top() || top == code->Items()[0]->Bottom()) << top;
        for (size_t i = 0; i < item.Pieces.size(); ++i) {
            const TBBCode::TPiece& piece = item.Pieces[i];
            // Start is a byte offset into the item's text. Being equal to the length joined so
            // far, it proves that the pieces leave no gap and don't overlap.
            EXPECT_EQ(piece.Start, joined.size());
            joined += text.substr(piece.Start, piece.Length);
            EXPECT_LE(piece.Bounds.left() + piece.Bounds.width(), 120) << i;
            EXPECT_EQ(piece.Bounds.top(), top) << i;
            if (i > 0) {
                EXPECT_EQ(piece.Bounds.left(), 0) << i;
            }
            // Pieces lie directly below one another, one item height apart, with no paragraph
            // spacing between them.
            top += item.Height;
        }
        EXPECT_EQ(joined, text);
        EXPECT_EQ(item.Bounds, item.Pieces.back().Bounds) << "the item ends where its last piece does";
        EXPECT_EQ(code->Height(), item.Bottom());
        code->AddText("next", true);
        EXPECT_EQ(code->Items().back()->Top(), item.Top()) << "goes on in the last piece's line";
    }
}

// The text after the time and the sender starts on their line when its first word fits there; a first word
// that fits only a line of its own starts the next line whole, never cut to fill the sender's line.
TEST_F(BBCodeTest, AFirstWordThatDoesNotFitAfterTheSenderStartsTheNextLineWhole) {
    constexpr int32_t kWidth = 160;
    control.resize(kWidth, 1);
    // Measures by laying the text out, so the test holds for whatever font is in use. It replaces
    // the renderer's content, so it can't be called between adding a case's text and checking it.
    const auto widthOf = [&](const std::string& text) {
        code->Clear();
        code->AddText(text);
        return code->Items()[0]->Width;
    };
    const int32_t timeWidth = widthOf("12:00:00 ");
    // The longest word of m's within a width.
    const auto wordWithin = [&](int32_t width) {
        std::string word = "m";
        while (widthOf(word + "m") <= width)
            word += "m";
        return word;
    };
    struct TCase {
        const char* Name;
        std::string Word;
        bool OnTheTimesLine;
    };
    // Both words are sized from measured widths: the first fits the 160 pixels less the time's
    // width, the second only the full 160. The 4 pixels keep them clear of the exact edge.
    const TCase cases[] = {
        {"fits after the time", wordWithin(kWidth - timeWidth - 4), true},
        {"fits only a whole line", wordWithin(kWidth - 4), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Makes sure the words really fall on either side of the limit with this font; otherwise
        // the expectations below would test nothing. The measuring leaves the word in the
        // renderer, hence the Clear that follows.
        ASSERT_EQ(c.OnTheTimesLine, widthOf(c.Word) <= kWidth - timeWidth) << "the case's premise";
        const std::string text = c.Word + " and a tail that is wider than the rest of the line";
        code->Clear();
        code->AddText("12:00:00 ");
        code->AddText(text, true);
        ASSERT_EQ(code->Items().size(), 2u);
        const TBBCode::TTextItem& time = *code->Items()[0];
        const TBBCode::TTextItem& item = *code->Items()[1];
        ASSERT_GT(item.Pieces.size(), 1u);
        const TBBCode::TPiece& first = item.Pieces[0];
        EXPECT_EQ(first.Bounds.top(), c.OnTheTimesLine ? time.Top() : time.Bottom());
        EXPECT_EQ(first.Bounds.left(), c.OnTheTimesLine ? time.Right() : 0);
        EXPECT_EQ(first.Start, 0u);
        // At least, not exactly: the piece may also hold the blank and further words that still
        // fit.
        EXPECT_GE(first.Length, c.Word.size()) << "the first word whole in the first piece";
    }
}

// A long chat is not copied for every new line: the picture grows in steps that at least double it, and
// what was drawn stays.
TEST_F(BBCodeTest, ALongChatGrowsItsPictureInFewSteps) {
    code->AddText("first");
    const QRect first = code->Items()[0]->Bounds;
    // QImage's copy is a deep one, so these pixels stay as first drawn while the renderer replaces
    // its picture by larger ones.
    const QImage drawn = code->Bitmap().copy(first);
    int rows = code->Picture().height();
    int growths = 0;
    for (int i = 0; i < 1000; ++i) {
        code->AddText("message " + std::to_string(i));
        if (code->Picture().height() != rows) ++growths;
        rows = code->Picture().height();
    }
    // If the height at least doubles with each step, a thousandfold growth takes about ten steps,
    // since 2 to the power of 10 is 1024; 16 leaves some room. Growing line by line would give
    // about a thousand.
    EXPECT_LE(growths, 16);
    EXPECT_EQ(code->Height(), code->Items().back()->Bottom());
    EXPECT_EQ(control.height(), code->Height());
    // Picture is the whole allocated image with rows in reserve, while Bitmap covers only the rows
    // in use and therefore matches Height.
    EXPECT_EQ(code->Bitmap().height(), code->Height());
    EXPECT_EQ(code->Bitmap().copy(first), drawn);
}

// One chat text may hold a million line breaks or smileys; the picture stops growing at its bound.
TEST_F(BBCodeTest, ATextTallerThanThePicturesBoundStopsAtIt) {
    std::string lines;
    for (int i = 0; i < 5000; ++i)
        lines += "a\n";
    std::string smileys;
    for (int i = 0; i < 40000; ++i)
        smileys += ":)";
    // The two texts reach the bound in different ways: one by its 5000 line breaks, the other as a
    // single source line whose pictures wrap.
    for (const std::string& text : {lines, smileys}) {
        code->Clear();
        code->AddText("first");
        const QImage drawn = code->Bitmap().copy(code->Items()[0]->Bounds);
        code->AddText(text);
        EXPECT_TRUE(code->Overflowed());
        EXPECT_LE(code->Picture().height(), TBBCode::kMaxHeight);
        EXPECT_LE(code->Height(), TBBCode::kMaxHeight);
        EXPECT_EQ(control.height(), code->Height());
        EXPECT_EQ(code->Items().back()->Top(), TBBCode::kMaxHeight) << "kept, neither placed nor drawn";
        EXPECT_EQ(code->Bitmap().copy(code->Items()[0]->Bounds), drawn);
        // Once the bound is reached, later text is not placed either, however short; only Clear
        // ends that state and starts again at the top.
        code->AddText("later");
        EXPECT_EQ(code->Items().back()->Top(), TBBCode::kMaxHeight);

        code->Clear();
        EXPECT_FALSE(code->Overflowed());
        code->AddText("again");
        EXPECT_EQ(code->Items().back()->Top(), 0);
    }
}

} // namespace
} // namespace tolvane
