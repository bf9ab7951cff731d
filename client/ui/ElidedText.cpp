/*
 * Paints one-line captions that are cut at the end with an ellipsis where the widget is too narrow
 * for them. The label and the tool button work alike: the paint event asks ShownText for the part
 * that fits the present width and hands it to the style. The full text stays in the widget and the
 * cut one is not stored, so a wider repaint shows more of it again.
 */
#include "client/ui/ElidedText.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>

namespace tolvane {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

} // namespace

TElidedLabel::TElidedLabel(QWidget* parent) : TElidedLabel(QString(), parent) {}

TElidedLabel::TElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText); // the texts are names from outside, never markup
    setWordWrap(false);
}

QString TElidedLabel::ShownText() const {
    const int room = std::max(0, contentsRect().width() - 2 * margin());
    return fontMetrics().elidedText(text(), Qt::ElideRight, room);
}

QSize TElidedLabel::minimumSizeHint() const {
    QSize hint = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    // With an ellipsis 12 pixels wide, a margin of 2 and contents margins of 1 at either side, the
    // hint is 12 + 4 + 2 = 18, whatever the text.
    hint.setWidth(fontMetrics().horizontalAdvance(kEllipsis) + 2 * margin() + margins.left() +
                  margins.right());
    return hint;
}

void TElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
}

int TElidedToolButton::TextRoom() const {
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this);
    // For a width of 100, a frame of 2 and a margin of 3 this leaves 90.
    int room = width() - 2 * (frame + margin);
    // Beside an icon the caption has the rest of the button.
    if (!option.icon.isNull() && option.toolButtonStyle == Qt::ToolButtonTextBesideIcon)
        room -= option.iconSize.width() + 4;
    return std::max(0, room);
}

QString TElidedToolButton::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, TextRoom());
}

void TElidedToolButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.text = ShownText();
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

} // namespace tolvane
