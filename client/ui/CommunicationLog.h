#pragma once
// The debugging log of the main window: every command text sent and reply text received, one line each,
// framed by invisible markers that the highlighter colours (sent green, received red).

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

#include <string>
#include <utility>
#include <vector>

namespace tolvane {

// Prefix and suffix of a logged line, UTF-8.
inline constexpr const char* RequestPrefix = "\xEF\xBE\xA0";  // U+FFA0
inline constexpr const char* RequestSuffix = "\xE3\x85\xA4";  // U+3164
inline constexpr const char* ResponsePrefix = "\xE2\xA0\x80"; // U+2800
inline constexpr const char* ResponseSuffix = "\xE2\x81\xAE"; // U+206E

// The line the log shows for a sent command or a received reply: each tab as spaces up to the next
// stop, and no spaces left at the end of a line of the text.
std::string CommunicationLogLine(bool sent, const std::string& text);

class TComLogHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit TComLogHighlighter(QTextDocument* document);
    ~TComLogHighlighter() override;

    QTextCharFormat Request;
    QTextCharFormat Response;

protected:
    void highlightBlock(const QString& text) override;
};

// The log control: read-only without a caret, a gutter at its left, a double click selects a whole line.
// The gutter holds, from the left, a column for marks (nothing in the log sets one, so it stays blank),
// the line numbers, the change marks and a separator.
class TCommunicationLog : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int TabWidth = 8;
    static constexpr int GutterWidth = 57;
    static constexpr int MarksWidth = 8;
    static constexpr int ChangeMarkLeft = 49;
    static constexpr int ChangeMarkWidth = 4;
    static constexpr int SeparatorLeft = GutterWidth - 2;
    // The mark of a line changed since the text was last saved; the log is never saved, so every line
    // it holds bears it.
    static constexpr QRgb ChangeMarkColor = 0xFFFCE900;

    explicit TCommunicationLog(QWidget* parent = nullptr);
    ~TCommunicationLog() override;

    QWidget* Gutter() const { return gutter_; }
    // The numbers the gutter shows, from the top, each with the top of its line in the gutter.
    std::vector<std::pair<int, int>> VisibleLineNumbers() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class TGutter;
    void PaintGutter(QPaintEvent* event);

    QWidget* gutter_ = nullptr;
};

// The read-only log control the main window docks at its right edge.
QPlainTextEdit* CreateCommunicationLog(QWidget* parent);
// Appends the line and scrolls so that it shows.
void AppendCommunicationLog(QPlainTextEdit& log, const std::string& line);

} // namespace tolvane
