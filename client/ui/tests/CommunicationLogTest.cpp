// The communication log control: numbered lines, a double click that takes a whole line, keys that move
// the view, markers that take no ink.

#include "client/ui/CommunicationLog.h"

#include "client/ui/tests/StandaloneWindowsSupport.h"

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <functional>
#include <string>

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

} // namespace
} // namespace tolvane
