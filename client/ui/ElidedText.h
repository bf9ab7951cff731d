#pragma once
// A label and a tool button whose one-line text is cut at its end, with an ellipsis, where their room is
// narrower than the text: the toolkit clips a centred text at both ends, which leaves a long name
// unreadable from its first letter on, and a label that asks for its text's width widens what holds it.

#include <QLabel>
#include <QToolButton>

namespace tolvane {

// Its minimum width is that of the ellipsis: a long text never widens the layout that holds the label.
class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TElidedLabel(QWidget* parent = nullptr);
    explicit TElidedLabel(const QString& text, QWidget* parent = nullptr);

    // The text as it is painted at the label's present width.
    QString ShownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TElidedToolButton : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;

    // The caption as it is painted at the button's present width.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The width the caption may take.
    int TextRoom() const;
};

} // namespace tolvane
