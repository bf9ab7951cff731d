// The communication log control: numbered lines, a double click that takes a whole line, keys that move
// the view, markers that take no ink.

#include "client/ui/CommunicationLog.h"

#include "client/ui/tests/StandaloneWindowsSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>

namespace tolvane {
namespace {

class CommunicationLogControlTest : public ::testing::Test {
protected:
    CommunicationLogControlTest() {
        testing::WindowsApplication();
        log_ = std::make_unique<TCommunicationLog>();
        log_->resize(400, 200);
        log_->show();
    }
    TCommunicationLog& Log() { return *log_; }
    void Append(const std::string& line) { AppendCommunicationLog(*log_, line); }
    // The number shown at the top of each line.
    std::vector<int> Numbers() {
        std::vector<int> numbers;
        for (const auto& [number, top] : log_->VisibleLineNumbers())
            numbers.push_back(number);
        return numbers;
    }
    // The middle of the line as the text area has it.
    QPoint LineAt(int number) {
        for (const auto& [shown, top] : log_->VisibleLineNumbers())
            if (shown == number) return {40, top + log_->fontMetrics().height() / 2};
        ADD_FAILURE() << "line " << number << " is not shown";
        return {};
    }

private:
    std::unique_ptr<TCommunicationLog> log_;
};

TEST_F(CommunicationLogControlTest, LinesAreNumberedFromOneBesideTheText) {
    for (const char* text : {"USE tolvanecp;", "?SESSIONLIST;", "SESSIONLIST;"})
        Append(CommunicationLogLine(true, text));
    EXPECT_EQ(Numbers(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Log().Gutter()->width(), TCommunicationLog::GutterWidth);
    EXPECT_GE(Log().viewport()->x(), TCommunicationLog::GutterWidth) << "the text starts after the numbers";

    for (int i = 0; i < 200; ++i)
        Append(CommunicationLogLine(false, "NOP;"));
    const std::vector<int> numbers = Numbers();
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 203) << "the log scrolled to its last line";
    EXPECT_GT(numbers.front(), 1);
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

TEST_F(CommunicationLogControlTest, DoubleClickSelectsTheWholeLine) {
    const std::string lines[] = {CommunicationLogLine(true, "SID 1 PLAYERID 7 ROLL;"),
                                 CommunicationLogLine(false, "SID 1 PLAYERID 7 ROLL OK 3 4;")};
    for (const std::string& line : lines)
        Append(line);
    for (int number : {2, 1}) {
        QTest::mouseDClick(Log().viewport(), Qt::LeftButton, {}, LineAt(number));
        EXPECT_EQ(Log().textCursor().selectedText().toStdString(), lines[number - 1]) << number;
    }
}

// Without a caret the keys move the view: Home and End to the line's ends, with Ctrl to the top and end
// of the log; Ctrl+A still selects all.
TEST_F(CommunicationLogControlTest, KeysMoveTheView) {
    for (int i = 0; i < 100; ++i)
        Append(CommunicationLogLine(true, "SID 1 ?STATUS;" + std::string(100, ' ') + std::to_string(i)));
    QScrollBar* across = Log().horizontalScrollBar();
    QScrollBar* down = Log().verticalScrollBar();
    ASSERT_GT(across->maximum(), 0);
    ASSERT_GT(down->maximum(), 0);
    struct TCase {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        std::function<bool()> Holds;
        const char* Name;
    };
    const TCase cases[] = {
        {Qt::Key_Home, Qt::ControlModifier, [&] { return down->value() == 0; }, "Ctrl+Home: top"},
        {Qt::Key_End, Qt::NoModifier, [&] { return across->value() == across->maximum(); }, "End: line end"},
        {Qt::Key_Home, Qt::NoModifier, [&] { return across->value() == 0; }, "Home: line start"},
        {Qt::Key_End, Qt::ControlModifier, [&] { return down->value() == down->maximum(); }, "Ctrl+End: end"},
        {Qt::Key_A, Qt::ControlModifier,
         [&] { return Log().textCursor().selectedText().size() == Log().document()->characterCount() - 1; },
         "Ctrl+A: all"},
    };
    for (const TCase& c : cases) {
        QTest::keyClick(&Log(), c.Key, c.Modifiers);
        EXPECT_TRUE(c.Holds()) << c.Name;
    }
    EXPECT_FALSE(Log().textInteractionFlags() & Qt::TextSelectableByKeyboard) << "no caret";
}

// Sent lines show green, received lines red, by their markers alone; the markers themselves take no ink
// (some fonts draw them as boxes).
TEST_F(CommunicationLogControlTest, MarkersColourTheirLineAndStayInvisible) {
    const std::pair<std::string, QColor> cases[] = {
        {CommunicationLogLine(true, "?SESSIONLIST;"), Qt::darkGreen},
        {CommunicationLogLine(false, "SESSIONLIST;"), Qt::red}};
    for (const auto& [line, colour] : cases)
        Append(line);
    Append("plain");
    QTextBlock block = Log().document()->firstBlock();
    for (const auto& [line, colour] : cases) {
        const int last = block.length() - 2;
        auto ink = [&](int position) {
            QColor found;
            for (const QTextLayout::FormatRange& range : block.layout()->formats())
                if (position >= range.start && position < range.start + range.length)
                    found = range.format.foreground().color();
            return found;
        };
        EXPECT_EQ(ink(0).alpha(), 0) << "prefix of " << line;
        EXPECT_EQ(ink(last).alpha(), 0) << "suffix of " << line;
        for (int position = 1; position < last; ++position)
            EXPECT_EQ(ink(position), colour) << line << " at " << position;
        block = block.next();
    }
    EXPECT_TRUE(block.layout()->formats().isEmpty()) << "an unmarked line keeps its colour";
}

// Up and Down move the view a line, Left and Right a step across; the text has no caret to move.
TEST_F(CommunicationLogControlTest, ArrowKeysScrollTheView) {
    for (int i = 0; i < 100; ++i)
        Append(CommunicationLogLine(true, "SID 1 ?STATUS;" + std::string(100, '.') + std::to_string(i)));
    QScrollBar* across = Log().horizontalScrollBar();
    QScrollBar* down = Log().verticalScrollBar();
    ASSERT_GT(across->maximum(), 2 * across->singleStep());
    ASSERT_GT(down->maximum(), 2);
    const int middleAcross = across->maximum() / 2;
    const int middleDown = down->maximum() / 2;
    const struct {
        Qt::Key Key;
        const char* Name;
        int Across;
        int Down;
    } cases[] = {
        {Qt::Key_Down, "Down", middleAcross, middleDown + 1},
        {Qt::Key_Up, "Up", middleAcross, middleDown - 1},
        {Qt::Key_Right, "Right", middleAcross + across->singleStep(), middleDown},
        {Qt::Key_Left, "Left", middleAcross - across->singleStep(), middleDown},
    };
    for (const auto& c : cases) {
        across->setValue(middleAcross);
        down->setValue(middleDown);
        const int caret = Log().textCursor().position();
        QTest::keyClick(&Log(), c.Key);
        EXPECT_EQ(across->value(), c.Across) << c.Name;
        EXPECT_EQ(down->value(), c.Down) << c.Name;
        EXPECT_EQ(Log().textCursor().position(), caret) << c.Name;
    }
}

// Ctrl+C and Ctrl+Insert both copy what is selected.
TEST_F(CommunicationLogControlTest, CopyKeysCopyTheSelection) {
    const std::string lines[] = {CommunicationLogLine(true, "SID 1 ?STATUS;"),
                                 CommunicationLogLine(false, "SID 1 STATUS 2;")};
    for (const std::string& line : lines)
        Append(line);
    QClipboard* clipboard = QGuiApplication::clipboard();
    const std::tuple<Qt::Key, const char*, int> cases[] = {{Qt::Key_C, "Ctrl+C", 2},
                                                           {Qt::Key_Insert, "Ctrl+Insert", 1}};
    for (const auto& [key, name, number] : cases) {
        QTest::mouseDClick(Log().viewport(), Qt::LeftButton, {}, LineAt(number));
        clipboard->setText("before");
        QTest::keyClick(&Log(), key, Qt::ControlModifier);
        EXPECT_EQ(clipboard->text().toStdString(), lines[number - 1]) << name;
    }
}

// The gutter: a blank column for marks, the numbers, then a change mark beside every line the log holds
// (each came in after the log opened and none was ever saved), then the separator.
TEST_F(CommunicationLogControlTest, EveryLineBearsTheChangeMark) {
    const QColor changed = QColor::fromRgb(TCommunicationLog::ChangeMarkColor);
    const auto colourAt = [&](int x, int top) {
        return Log().Gutter()->grab().toImage().pixelColor(x, top + Log().fontMetrics().height() / 2);
    };
    const int markX = TCommunicationLog::ChangeMarkLeft + TCommunicationLog::ChangeMarkWidth / 2;
    ASSERT_EQ(Numbers(), std::vector<int>{1});
    EXPECT_NE(colourAt(markX, Log().VisibleLineNumbers()[0].second), changed) << "an empty log has no change";

    for (const char* text : {"USE tolvanecp;", "?SESSIONLIST;", "SESSIONLIST;"})
        Append(CommunicationLogLine(true, text));
    for (const auto& [number, top] : Log().VisibleLineNumbers()) {
        EXPECT_EQ(colourAt(markX, top), changed) << number;
        EXPECT_EQ(colourAt(TCommunicationLog::MarksWidth / 2, top), Log().palette().color(QPalette::Window))
            << "no mark at " << number;
    }
}

// A line shows each tab as spaces to the next stop of eight columns (a character is a column, however many
// bytes it takes) and no spaces at the end of any of its lines.
TEST(CommunicationLogLineTest, TabsBecomeSpacesAndLineEndsLoseTheirSpaces) {
    const std::pair<std::string, std::string> cases[] = {
        {"SID 1;", "SID 1;"},
        {"A\tB", "A       B"},
        {"ABCDEFGH\tI", "ABCDEFGH        I"},
        {"\xC3\x84\tB", "\xC3\x84       B"},
        {"SID 1 NAME \"x  \";   ", "SID 1 NAME \"x  \";"},
        {"NOP;\t", "NOP;"},
        {"a  \nb\t\t\nc", "a\nb\nc"},
        {"  ", ""},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(CommunicationLogLine(true, text), RequestPrefix + shown + RequestSuffix) << text;
        EXPECT_EQ(CommunicationLogLine(false, text), ResponsePrefix + shown + ResponseSuffix) << text;
    }
}

} // namespace
} // namespace tolvane
