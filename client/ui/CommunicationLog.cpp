// The communication log's markers, highlighter and control.

#include "client/ui/CommunicationLog.h"

#include <QFont>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace tolvane {

std::string CommunicationLogLine(bool sent, const std::string& text) {
    return sent ? RequestPrefix + text + RequestSuffix : ResponsePrefix + text + ResponseSuffix;
}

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
        const QTextCharFormat& Format;
    } kinds[] = {{QString::fromUtf8(RequestPrefix), QString::fromUtf8(RequestSuffix), Request},
                 {QString::fromUtf8(ResponsePrefix), QString::fromUtf8(ResponseSuffix), Response}};
    for (const auto& kind : kinds) {
        qsizetype from = 0;
        while ((from = text.indexOf(kind.Prefix, from)) >= 0) {
            qsizetype end = text.indexOf(kind.Suffix, from + kind.Prefix.size());
            end = end < 0 ? text.size() : end + kind.Suffix.size();
            setFormat(static_cast<int>(from), static_cast<int>(end - from), kind.Format);
            from = end;
        }
    }
}

QPlainTextEdit* CreateCommunicationLog(QWidget* parent) {
    auto* log = new QPlainTextEdit(parent);
    log->setObjectName("CommunicationLog");
    log->setReadOnly(true);
    log->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    log->setFrameShape(QFrame::NoFrame);
    log->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font("Courier New");
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    font.setStyleStrategy(QFont::NoAntialias);
    log->setFont(font);
    new TComLogHighlighter(log->document());
    return log;
}

void AppendCommunicationLog(QPlainTextEdit& log, const std::string& line) {
    log.appendPlainText(QString::fromStdString(line));
    log.verticalScrollBar()->setValue(log.verticalScrollBar()->maximum());
}

} // namespace tolvane
