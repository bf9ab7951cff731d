#pragma once
// A button that shows a colour swatch and lets the user pick another colour.

#include <QToolButton>

#include <cstdint>
#include <functional>
#include <optional>

namespace tolvane {

// Colours are $BBGGRR (red in the low byte), as the game keeps them. ColorChanged follows every change;
// ColorChosen only a change the user made through the chooser, so that code setting a colour never looks
// like the user's choice.
class TColorButton : public QToolButton {
    Q_OBJECT
public:
    // Asks for a colour starting from the current one; nullopt when the user cancels.
    using TChooser = std::function<std::optional<uint32_t>(uint32_t current, QWidget* parent)>;

    explicit TColorButton(QWidget* parent = nullptr);

    uint32_t GetColor() const { return color_; }
    void SetColor(uint32_t color);

    // 1 once the user has chosen the colour, 0 while it is a proposal; kept for the owner.
    int Tag = 0;
    // Empty: the system's colour dialog.
    TChooser Chooser;

    static QColor ToQColor(uint32_t color);
    static uint32_t FromQColor(const QColor& color);

signals:
    void ColorChanged();
    void ColorChosen();

private:
    void ChooseColor();
    void UpdateSwatch();

    static constexpr int kSwatchSize = 16;
    uint32_t color_ = 0;
};

} // namespace tolvane
