/*
 * Keeps one colour as a $BBGGRR number and shows it as the button's icon. A click asks for another
 * through Chooser or the system dialog, and a different pick goes through SetColor, so the swatch
 * and ColorChanged come before ColorChosen.
 */
#include "client/ui/ColorButton.h"

#include <QColorDialog>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

namespace tolvane {

TColorButton::TColorButton(QWidget* parent) : QToolButton(parent) {
    setIconSize(QSize(kSwatchSize, kSwatchSize));
    connect(this, &QToolButton::clicked, this, &TColorButton::ChooseColor);
    UpdateSwatch();
}

QColor TColorButton::ToQColor(uint32_t color) {
    // Red is the low byte: 0x0000FF gives QColor(255, 0, 0). Bits above the 24th are dropped.
    return QColor(static_cast<int>(color & 0xFFu), static_cast<int>((color >> 8) & 0xFFu),
                  static_cast<int>((color >> 16) & 0xFFu));
}

uint32_t TColorButton::FromQColor(const QColor& color) {
    return static_cast<uint32_t>(color.red()) | static_cast<uint32_t>(color.green()) << 8 |
           static_cast<uint32_t>(color.blue()) << 16;
}

void TColorButton::SetColor(uint32_t color) {
    // An unchanged colour sends no signal, so a slot that sets the same colour again cannot loop.
    if (color == color_) return;
    color_ = color;
    UpdateSwatch();
    emit ColorChanged();
}

void TColorButton::ChooseColor() {
    std::optional<uint32_t> chosen;
    if (Chooser) {
        chosen = Chooser(color_, this);
    } else {
        const QColor picked = QColorDialog::getColor(ToQColor(color_), this);
        // A cancelled dialog returns an invalid colour, which leaves chosen empty.
        if (picked.isValid()) chosen = FromQColor(picked);
    }
    if (!chosen || *chosen == color_) return;
    SetColor(*chosen);
    emit ColorChosen();
}

void TColorButton::UpdateSwatch() {
    QPixmap swatch(kSwatchSize, kSwatchSize);
    swatch.fill(ToQColor(color_));
    QPainter painter(&swatch);
    painter.setPen(palette().color(QPalette::WindowText));
    // A one-pixel outline reaches one pixel beyond the given size, so 15 frames the 16-pixel
    // swatch.
    painter.drawRect(0, 0, kSwatchSize - 1, kSwatchSize - 1);
    painter.end();
    setIcon(QIcon(swatch));
}

} // namespace tolvane
