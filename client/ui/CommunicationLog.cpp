// The communication log's markers, highlighter and control.

#include "client/ui/CommunicationLog.h"

#include <QFont>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

namespace tolvane {

namespace {

// Works through the bytes once; column counts the characters since the last line break, because
// the width of a tab depends on where it starts.
std::string ShownText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    size_t column = 0;
    const auto trim = [&shown] {
        while (!shown.empty() && shown.back() == ' ')
            shown.pop_back();
    };
    for (const char c : text) {
        if (c == '\t') {
            // At column 3 a tab adds 8 - 3 = 5 spaces; at column 8, already on a stop, it adds a
            // full 8, so a tab gives at least one space.
            const size_t spaces = TCommunicationLog::TabWidth - column % TCommunicationLog::TabWidth;
            shown.append(spaces, ' ');
            column += spaces;
        } else if (c == '\n' || c == '\r') {
            // The trim has to come before the break is appended, since it stops at the first
            // character that is not a space. It also removes spaces that came from tabs. In "\r\n"
            // the second trim meets the '\r' and changes nothing.
            trim();
            shown += c;
            column = 0;
        } else {
            shown += c;
            // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte
            // letter moves the column by one and later tabs still line up.
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column; // one column per character
        }
    }
    trim();
    return shown;
}

} // namespace

// The markers go on after the trimming, so the suffix directly follows the last character kept. An
// empty text still gives a line made of the two markers.
std::string CommunicationLogLine(bool sent, const std::string& text) {
    return sent ? RequestPrefix + ShownText(text) + RequestSuffix
                : ResponsePrefix + ShownText(text) + ResponseSuffix;
}

// Handing the document to the base class attaches the highlighter and makes the document its
// parent, which deletes it.
TComLogHighlighter::TComLogHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    Request.setForeground(Qt::darkGreen);
    Response.setForeground(Qt::red);
}

TComLogHighlighter::~TComLogHighlighter() = default;

void TComLogHighlighter::highlightBlock(const QString& text) {
    // A marked span runs from its prefix to its suffix, or to the end of the line.
    const struct {
        QString Prefix;
        QString Suffix;
        // The formats are held by reference, so a change to Request or Response takes effect the
        // next time a block is highlighted.
        const QTextCharFormat& Format;
    } kinds[] = {{QString::fromUtf8(RequestPrefix), QString::fromUtf8(RequestSuffix), Request},
                 {QString::fromUtf8(ResponsePrefix), QString::fromUtf8(ResponseSuffix), Response}};
    for (const auto& kind : kinds) {
        // The markers only frame the line: fonts that draw them as boxes must not show them.
        QTextCharFormat marker = kind.Format;
        marker.setForeground(Qt::transparent);
        qsizetype from = 0;
        // Several spans in one block are found in turn, since from moves past the end of the last
        // one. Without a suffix the span ends at text.size(), where the next search finds nothing
        // and the loop stops.
        while ((from = text.indexOf(kind.Prefix, from)) >= 0) {
            const qsizetype suffix = text.indexOf(kind.Suffix, from + kind.Prefix.size());
            const qsizetype end = suffix < 0 ? text.size() : suffix + kind.Suffix.size();
            // The order matters: a later setFormat replaces the earlier one for the same
            // characters, so the whole span is coloured first and the markers are then made
            // transparent.
            setFormat(static_cast<int>(from), static_cast<int>(end - from), kind.Format);
            setFormat(static_cast<int>(from), static_cast<int>(kind.Prefix.size()), marker);
            if (suffix >= 0)
                setFormat(static_cast<int>(suffix), static_cast<int>(kind.Suffix.size()), marker);
            from = end;
        }
    }
}

// ---- the control -------------------------------------------------------------------------------------

class TCommunicationLog::TGutter : public QWidget {
public:
    // The log is the parent widget and so deletes the gutter. Painting goes back to the log
    // because the block geometry it needs is protected in QPlainTextEdit.
    explicit TGutter(TCommunicationLog* log) : QWidget(log), log_(log) {
        setObjectName("CommunicationLogGutter");
    }

protected:
    void paintEvent(QPaintEvent* event) override { log_->PaintGutter(event); }

private:
    TCommunicationLog* log_;
};

TCommunicationLog::TCommunicationLog(QWidget* parent) : QPlainTextEdit(parent), gutter_(new TGutter(this)) {
    setObjectName("CommunicationLog");
    setReadOnly(true);
    // Selectable by mouse only: no caret; the keys move the view.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font("Courier New");
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::NoAntialias);
    setFont(font);
    // No pointer is kept, as the document owns the highlighter.
    new TComLogHighlighter(document());
    // Keeps the text out of the strip at the left, where resizeEvent places the gutter.
    setViewportMargins(GutterWidth, 0, 0, 0);
    // Keeps the gutter in step with the text: a vertical scroll shifts its pixels by the same dy,
    // and other updates repaint just the rows concerned.
    connect(this, &QPlainTextEdit::updateRequest, gutter_, [this](const QRect& rect, int dy) {
        if (dy != 0)
            gutter_->scroll(0, dy);
        else
            gutter_->update(0, rect.y(), gutter_->width(), rect.height());
    });
}

TCommunicationLog::~TCommunicationLog() = default;

// Walks the blocks down from the first visible one, adding up heights to get each top. Lines do
// not wrap, so one block is one line; blocks count from 0, the numbers shown from 1.
std::vector<std::pair<int, int>> TCommunicationLog::VisibleLineNumbers() const {
    std::vector<std::pair<int, int>> numbers;
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= viewport()->height()) {
        const int bottom = top + qRound(blockBoundingRect(block).height());
        // A line partly above the view still counts: with top -10 and height 15 its bottom is 5,
        // so it is listed with its negative top.
        if (block.isVisible() && bottom >= 0) numbers.emplace_back(block.blockNumber() + 1, top);
        block = block.next();
        top = bottom;
    }
    return numbers;
}

void TCommunicationLog::PaintGutter(QPaintEvent* event) {
    QPainter painter(gutter_);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const int lineHeight = fontMetrics().height();
    // An empty document still has one block, so the number 1 is drawn but without a change mark.
    const bool changed = !document()->isEmpty();
    for (const auto& [number, top] : VisibleLineNumbers()) {
        // The numbers get 49 - 8 - 2 = 39 pixels, from 8 to 47, and are right-aligned, which
        // leaves two pixels before the change mark.
        painter.drawText(MarksWidth, top, ChangeMarkLeft - MarksWidth - 2, lineHeight, Qt::AlignRight,
                         QString::number(number));
        if (changed)
            painter.fillRect(ChangeMarkLeft, top, ChangeMarkWidth, lineHeight, QColor(ChangeMarkColor));
    }
    // The separator between the gutter and the text.
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(SeparatorLeft, event->rect().top(), SeparatorLeft, event->rect().bottom());
}

void TCommunicationLog::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    // No layout manages the gutter, so it must be placed again after a resize to cover the full
    // height of the margin.
    gutter_->setGeometry(area.left(), area.top(), GutterWidth, area.height());
}

void TCommunicationLog::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QPlainTextEdit::mouseDoubleClickEvent(event);
        return;
    }
    QTextCursor line = cursorForPosition(event->position().toPoint());
    line.movePosition(QTextCursor::StartOfBlock);
    // The selection ends before the line break but takes in the invisible markers, which are part
    // of the block's text.
    line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    setTextCursor(line);
    event->accept();
}

void TCommunicationLog::keyPressEvent(QKeyEvent* event) {
    // Home and End go to the ends of the lines, with Ctrl to the top and the bottom of the log.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool home = event->key() == Qt::Key_Home;
    // The keypad bit was masked out above, so Home and End on the keypad match too. Other
    // combinations, such as with Shift, go to the base class.
    if ((home || event->key() == Qt::Key_End) &&
        (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier)) {
        QScrollBar* bar = modifiers == Qt::ControlModifier ? verticalScrollBar() : horizontalScrollBar();
        bar->triggerAction(home ? QAbstractSlider::SliderToMinimum : QAbstractSlider::SliderToMaximum);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

QPlainTextEdit* CreateCommunicationLog(QWidget* parent) {
    return new TCommunicationLog(parent);
}

void AppendCommunicationLog(QPlainTextEdit& log, const std::string& line) {
    log.appendPlainText(QString::fromStdString(line));
    // Moves the view to the end even if the user had scrolled up to read older lines.
    log.verticalScrollBar()->setValue(log.verticalScrollBar()->maximum());
}

} // namespace tolvane
