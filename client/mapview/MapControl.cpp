#include "client/mapview/MapControl.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QSurfaceFormat>
#include <QWheelEvent>

#include <malloc.h>

#include <cmath>
#include <cstdlib>

namespace tolvane {

namespace {

// Free memory the heap keeps rather than give back to the system. A software GL driver bins each frame
// into blocks of heap memory, tens of megabytes for a whole map, and frees them when the frame is done;
// given back each time, they come back as fresh pages from the kernel in the next frame, which cost a
// moving view more than the drawing itself.
constexpr int kKeptFreeHeap = 128 * 1024 * 1024;

void KeepFreedHeapForFrames() {
    static const bool kept = mallopt(M_TRIM_THRESHOLD, kKeptFreeHeap) == 1;
    (void)kept;
}

} // namespace

void SetMapSurfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    QSurfaceFormat::setDefaultFormat(format);
}

TMapControl::TMapControl(QWidget* parent) : QOpenGLWidget(parent) {
    setMouseTracking(true);
    KeepFreedHeapForFrames();
}

TMapControl::~TMapControl() {
    // The context goes with the base widget, after this object has ceased to be a TMapControl: let the
    // owner of GL names release them now.
    QObject::disconnect(contextConnection_);
    if (context() != nullptr) ContextAboutToBeDestroyed();
    OnContextLost = nullptr;
}

void TMapControl::SetScrollBars(QScrollBar* vertical, QScrollBar* horizontal) {
    vertical_ = vertical;
    horizontal_ = horizontal;
    LayoutScrollBars();
}

TMapMouse TMapControl::ToViewport(QPointF position) const {
    const double ratio = devicePixelRatioF();
    TMapMouse mouse;
    mouse.X = static_cast<int>(std::floor(position.x() * ratio));
    mouse.Y = static_cast<int>(std::floor(position.y() * ratio));
    return mouse;
}

void TMapControl::initializeGL() {
    QObject::disconnect(contextConnection_);
    contextConnection_ = connect(
        context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { ContextAboutToBeDestroyed(); },
        Qt::DirectConnection);
}

void TMapControl::ContextAboutToBeDestroyed() {
    if (!OnContextLost) return;
    makeCurrent();
    // The handler stays for the contexts that follow: moved into another window, the widget makes a new
    // one and loses it again. A copy runs, so that the handler may replace itself.
    const std::function<void()> handler = OnContextLost;
    handler();
    doneCurrent();
}

void TMapControl::paintGL() {
    if (OnPaint) OnPaint();
}

void TMapControl::resizeEvent(QResizeEvent* event) {
    QOpenGLWidget::resizeEvent(event);
    LayoutScrollBars();
}

void TMapControl::LayoutScrollBars() {
    const int extent = style() != nullptr ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
    const bool both =
        vertical_ != nullptr && horizontal_ != nullptr && !vertical_->isHidden() && !horizontal_->isHidden();
    if (vertical_ != nullptr)
        vertical_->setGeometry(width() - extent, 0, extent, height() - (both ? extent : 0));
    if (horizontal_ != nullptr)
        horizontal_->setGeometry(0, height() - extent, width() - (both ? extent : 0), extent);
}

void TMapControl::mousePressEvent(QMouseEvent* event) {
    if (!OnMouseDown) return QOpenGLWidget::mousePressEvent(event);
    OnMouseDown(FromEvent(event));
}

void TMapControl::mouseReleaseEvent(QMouseEvent* event) {
    if (!OnMouseUp) return QOpenGLWidget::mouseReleaseEvent(event);
    OnMouseUp(FromEvent(event));
}

void TMapControl::mouseMoveEvent(QMouseEvent* event) {
    if (!OnMouseMove) return QOpenGLWidget::mouseMoveEvent(event);
    OnMouseMove(FromEvent(event));
}

TMapMouse TMapControl::FromEvent(const QMouseEvent* event) const {
    TMapMouse mouse = ToViewport(event->position());
    mouse.Button = event->button();
    mouse.Modifiers = event->modifiers();
    return mouse;
}

void TMapControl::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    const std::function<bool(const TMapMouse&)> handler = delta > 0 ? OnMouseWheelUp : OnMouseWheelDown;
    if (delta == 0 || !handler) return QOpenGLWidget::wheelEvent(event);
    // A notch is 120: fine wheels and touchpads send parts of one, and only whole notches count, or a
    // short stroke would zoom or scroll dozens of notches. A turn the other way starts afresh.
    if ((delta > 0) != (wheelRest_ > 0)) wheelRest_ = 0;
    wheelRest_ += delta;
    TMapMouse mouse = ToViewport(event->position());
    mouse.Modifiers = event->modifiers();
    bool handled = true; // a part of a notch is the map's as well
    for (; std::abs(wheelRest_) >= WheelNotch; wheelRest_ -= delta > 0 ? WheelNotch : -WheelNotch)
        handled = handler(mouse);
    if (handled)
        event->accept();
    else
        QOpenGLWidget::wheelEvent(event);
}

} // namespace tolvane
