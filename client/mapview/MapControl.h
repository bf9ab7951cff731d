#pragma once
// The OpenGL widget the map is drawn on. It owns no view state: it forwards painting, mouse, wheel and
// context-loss events to whoever hooked its handlers (the map view), with positions in viewport pixels.

#include <QOpenGLWidget>

#include <functional>

class QScrollBar;

namespace tolvane {

// The compatibility-profile 2.1 format the map's immediate-mode drawing needs; set it before the
// QApplication is created.
void SetMapSurfaceFormat();

struct TMapMouse {
    int X = 0; // viewport pixels, origin top left
    int Y = 0;
    Qt::MouseButton Button = Qt::NoButton;
    Qt::KeyboardModifiers Modifiers;
};

class TMapControl : public QOpenGLWidget {
public:
    explicit TMapControl(QWidget* parent = nullptr);
    ~TMapControl() override;

    std::function<void()> OnPaint;
    std::function<void(const TMapMouse&)> OnMouseDown;
    std::function<void(const TMapMouse&)> OnMouseUp;
    std::function<void(const TMapMouse&)> OnMouseMove;
    // Answer whether the event was handled.
    std::function<bool(const TMapMouse&)> OnMouseWheelUp;
    std::function<bool(const TMapMouse&)> OnMouseWheelDown;
    // Called with the context current just before it goes: every GL name made in it dies with it.
    std::function<void()> OnContextLost;
    // Where the pointer is, in screen coordinates. Tests place it here rather than move the pointer of a
    // display that other tests share.
    std::function<QPoint()> GlobalPointer;
    // The wheel's angle of one notch, in eighths of a degree.
    static constexpr int WheelNotch = 120;

    // Scroll bars placed along the right and bottom edges; null when absent.
    void SetScrollBars(QScrollBar* vertical, QScrollBar* horizontal);
    // The widget's position in viewport pixels.
    TMapMouse ToViewport(QPointF position) const;

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    TMapMouse FromEvent(const QMouseEvent* event) const;
    void LayoutScrollBars();
    void ContextAboutToBeDestroyed();

    QScrollBar* vertical_ = nullptr;
    QScrollBar* horizontal_ = nullptr;
    QMetaObject::Connection contextConnection_;
    int wheelRest_ = 0; // turned so far towards the next notch
};

} // namespace tolvane
