/*
 * Turns MapRect, Rotation, Zoom and ViewCenter into two matrices, used for drawing and for
 * converting between pixels and map points. View space is map space after the rotation; ViewCenter
 * and the scroll bars are measured in it. Wheel, drag and scroll bar input changes centre or zoom
 * and ends in ViewChanged, which schedules a repaint and updates the bars. Paint then reads the
 * viewport and rebuilds the matrices, so until the next frame or a call of UpdateMatrices,
 * conversions through them still answer for the earlier view.
 */
#include "client/mapview/MapBase.h"

#include "base/Error.h"
#include "base/Numbers.h"

#include <QOpenGLContext>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tolvane {

namespace {

// Beyond the float range on purpose or not, it turns into infinity once Point narrows it, so
// callers holding a TPointF see an infinite coordinate.
constexpr double kNoPoint = 1e99;

// Math order: a x b.
TMat4 Times(const TMat4& a, const TMat4& b) {
    return MulMat4(b, a);
}

// Matrices are column-major as glLoadMatrixd takes them: elements 12 to 14 hold the shift.
TMat4 Translation(double x, double y, double z) {
    TMat4 m = IdentityMat4();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// Positive angles turn counter-clockwise with y up: 90 degrees takes (1, 0) to (0, 1).
TMat4 RotationZ(double degrees) {
    const double radians = degrees * M_PI / 180.0;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    TMat4 m = IdentityMat4();
    m[0] = c;
    m[1] = s;
    m[4] = -s;
    m[5] = c;
    return m;
}

// What gluOrtho2D multiplies in.
TMat4 Ortho2D(double left, double right, double bottom, double top) {
    TMat4 m = IdentityMat4();
    m[0] = 2.0 / (right - left);
    m[5] = 2.0 / (top - bottom);
    m[10] = -1.0;
    m[12] = -(right + left) / (right - left);
    m[13] = -(top + bottom) / (top - bottom);
    return m;
}

// A double outside the float range becomes an infinity rather than an undefined conversion.
float ToSingle(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

TPointF Point(double x, double y) {
    return {ToSingle(x), ToSingle(y)};
}

bool HasCurrentContext() {
    return QOpenGLContext::currentContext() != nullptr;
}

} // namespace

TMapBase::TMapBase(TMapControl* control) : control_(control) {
    // The control starts hidden and without handlers until HookControl. Called from a constructor,
    // this reaches the class's own version, not an override.
    UnhookControl();
}

TMapBase::~TMapBase() {
    // The handlers set by HookControl capture this, and the control may live on, so they are
    // cleared here.
    UnhookControl();
}

void TMapBase::CenterView() {
    SetViewCenter(Point((static_cast<double>(MapRect.Left) + MapRect.Right) / 2.0,
                        (static_cast<double>(MapRect.Top) + MapRect.Bottom) / 2.0));
}

// CenterView sends the map's centre through ModelViewMatrix, so the matrices are rebuilt first;
// with those of an earlier rectangle or rotation the centre would land elsewhere.
void TMapBase::ResetView() {
    UpdateMatrices();
    CenterView();
    SetZoom(1.0);
    Dragging = false;
    // The mouse works on the new view before the next frame is drawn.
    UpdateMatrices();
}

void TMapBase::HookControl() {
    // Set even without a control, since IsControlReady then has nothing else to go by.
    hooked_ = true;
    if (!control_) return;
    control_->setVisible(true);
    control_->OnMouseWheelDown = [this](const TMapMouse& mouse) { return MouseWheelDown(mouse); };
    control_->OnMouseWheelUp = [this](const TMapMouse& mouse) { return MouseWheelUp(mouse); };
    control_->OnMouseDown = [this](const TMapMouse& mouse) { MouseDown(mouse); };
    control_->OnMouseUp = [this](const TMapMouse& mouse) { MouseUp(mouse); };
    control_->OnMouseMove = [this](const TMapMouse& mouse) { MouseMove(mouse); };
    control_->OnPaint = [this] { Paint(); };
}

void TMapBase::UnhookControl() {
    hooked_ = false;
    if (!control_) return;
    control_->setVisible(false);
    control_->OnMouseWheelDown = nullptr;
    control_->OnMouseWheelUp = nullptr;
    control_->OnMouseDown = nullptr;
    control_->OnMouseUp = nullptr;
    control_->OnMouseMove = nullptr;
    control_->OnPaint = nullptr;
}

void TMapBase::BeginOverlay() {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    // Bottom is the height and top is 0, so y runs down as in widget pixels: at a height of 600, y
    // = 0 is the upper edge and y = 600 the lower.
    const TMat4 overlay = Ortho2D(0.0, GetViewportWidth(), GetViewportHeight(), 0.0);
    glLoadMatrixd(overlay.data());
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

// Undoes exactly one BeginOverlay. glPopMatrix works on the selected stack, so each mode is chosen
// before its pop, and model-view is left selected for the drawing that follows.
void TMapBase::EndOverlay() {
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

int TMapBase::GetViewportWidth() const {
    return std::abs(viewport_[2] - viewport_[0]);
}
int TMapBase::GetViewportHeight() const {
    return std::abs(viewport_[3] - viewport_[1]);
}

// The smallest (max false) or largest (max true) map coordinates of the four screen corners.
TPointF TMapBase::VisibleCornerBound(bool max) const {
    const int w = GetViewportWidth() - 1;
    const int h = GetViewportHeight() - 1;
    const float start =
        max ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    // Starting at the opposite infinity lets the first real corner replace it. With an empty
    // viewport ScreenToWorld has no point to give, and both bounds come out as positive infinity.
    TPointF result{start, start};
    for (const TPoint corner : {TPoint{0, h}, TPoint{w, 0}, TPoint{0, 0}, TPoint{w, h}}) {
        const TPointF p = ScreenToWorld(corner);
        result.X = max ? std::max(result.X, p.X) : std::min(result.X, p.X);
        result.Y = max ? std::max(result.Y, p.Y) : std::min(result.Y, p.Y);
    }
    return result;
}

TPointF TMapBase::GetVisibleTopLeft() const {
    return VisibleCornerBound(false);
}

TPointF TMapBase::GetVisibleBottomRight() const {
    return VisibleCornerBound(true);
}

double TMapBase::GetViewWidth() const {
    const double scale = GetScale();
    return scale > 0.0 ? GetViewportWidth() / scale : 0.0;
}
double TMapBase::GetViewHeight() const {
    const double scale = GetScale();
    return scale > 0.0 ? GetViewportHeight() / scale : 0.0;
}
// The corner with the smaller x and y. As y runs up in view space, its Y is the lower edge on the
// screen, and that of GetViewBottomRight the upper one.
TPointF TMapBase::GetViewTopLeft() const {
    return Point(ViewCenter.X - GetViewWidth() / 2.0, ViewCenter.Y - GetViewHeight() / 2.0);
}
TPointF TMapBase::GetViewBottomRight() const {
    return Point(ViewCenter.X + GetViewWidth() / 2.0, ViewCenter.Y + GetViewHeight() / 2.0);
}

TRectF TMapBase::GetProjectedMapRect() const {
    // All four corners: at a rotation that is not a multiple of 90 degrees two opposite corners would
    // span too little of the turned map (none of a square one at 45 degrees), and it would not fit.
    double left = std::numeric_limits<double>::infinity();
    double bottom = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();
    double top = -std::numeric_limits<double>::infinity();
    for (const auto& [x, y] :
         {std::pair{MapRect.Left, MapRect.Bottom}, std::pair{MapRect.Left, MapRect.Top},
          std::pair{MapRect.Right, MapRect.Top}, std::pair{MapRect.Right, MapRect.Bottom}}) {
        // Uses the stored matrix, so a new Rotation shows here only after UpdateMatrices or
        // BeginRender. A 100 by 100 map at 45 degrees spans about 141.4 each way.
        const TVec3 v = TransformPoint({x, y, 0.0}, ModelViewMatrix);
        left = std::min(left, v.x);
        right = std::max(right, v.x);
        bottom = std::min(bottom, v.y);
        top = std::max(top, v.y);
    }
    return {ToSingle(left), ToSingle(top), ToSingle(right), ToSingle(bottom)};
}

double TMapBase::GetMapWidth() const {
    return std::fabs(static_cast<double>(MapRect.Right) - MapRect.Left);
}
double TMapBase::GetMapHeight() const {
    return std::fabs(static_cast<double>(MapRect.Bottom) - MapRect.Top);
}
double TMapBase::GetProjectedMapWidth() const {
    const TRectF r = GetProjectedMapRect();
    return std::fabs(static_cast<double>(r.Right) - r.Left);
}
double TMapBase::GetProjectedMapHeight() const {
    const TRectF r = GetProjectedMapRect();
    return std::fabs(static_cast<double>(r.Bottom) - r.Top);
}

namespace {
double Aspect(double width, double height) {
    return height != 0.0 ? std::fabs(width / height) : 0.0;
}
} // namespace

double TMapBase::GetViewportAspect() const {
    return Aspect(GetViewportWidth(), GetViewportHeight());
}
double TMapBase::GetMapAspect() const {
    return Aspect(GetMapWidth(), GetMapHeight());
}
double TMapBase::GetProjectedMapAspect() const {
    return Aspect(GetProjectedMapWidth(), GetProjectedMapHeight());
}

// Keeps GetScale from dividing by zero: a NaN size fails the comparisons with 0, and an infinite
// one fails isfinite.
bool TMapBase::HasViewArea() const {
    return GetViewportWidth() > 0 && GetViewportHeight() > 0 && GetProjectedMapWidth() > 0.0 &&
           GetProjectedMapHeight() > 0.0 && std::isfinite(GetProjectedMapWidth()) &&
           std::isfinite(GetProjectedMapHeight());
}

// At zoom 1 the whole turned map just fits, so the tighter side decides. With a viewport of 800 by
// 600 and a map of 100 by 100, the aspect 1.33 exceeds 1 and the height counts: 600 / 100 = 6
// pixels per unit.
double TMapBase::GetScale() const {
    if (!HasViewArea()) return 0.0;
    if (GetViewportAspect() > GetProjectedMapAspect())
        return GetViewportHeight() * Zoom / GetProjectedMapHeight();
    return GetViewportWidth() * Zoom / GetProjectedMapWidth();
}

TVec3 TMapBase::TransformPoint(const TVec3& v, const TMat4& m) const {
    const double x = m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12];
    const double y = m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13];
    const double z = m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14];
    const double w = m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15];
    if (std::fabs(w) <= 1e-12) return {kNoPoint, kNoPoint, kNoPoint};
    return {x / w, y / w, z / w};
}

TPoint TMapBase::WorldToScreen(TPointF p) const {
    // MulMat4 applies its first argument first: the point is turned into view space, then
    // projected to the range -1 to 1.
    const TMat4 m = MulMat4(ModelViewMatrix, ProjectionMatrix);
    const TVec3 n = TransformPoint({p.X, p.Y, 0.0}, m);
    const TViewport& v = viewport_;
    TPoint pixel;
    pixel.X = RoundToInt32((n.x + 1.0) * (v[2] - v[0]) * 0.5);
    // GL counts y from the bottom and pixels from the top, hence the flip: at a height of 600, n.y
    // = 1 gives 0 and n.y = 0 gives 300.
    pixel.Y = v[3] - RoundToInt32((n.y + 1.0) * (v[3] - v[1]) * 0.5);
    return pixel;
}

TPointF TMapBase::ScreenToWorld(TPoint pixel) const {
    const TViewport& v = viewport_;
    const int w = v[2] - v[0];
    const int h = v[3] - v[1];
    if (w == 0 || h == 0) return Point(kNoPoint, kNoPoint);
    const int yGL = v[3] - pixel.Y;
    const TVec3 n{pixel.X * 2.0 / w - 1.0, yGL * 2.0 / h - 1.0, 0.0};
    // The inverses run in the opposite order to WorldToScreen: projection undone first, then the
    // model view. Neither mixes z into x or y, so the 0 used for depth doesn't alter the result.
    const TMat4 inverse = MulMat4(InvertMat4(ProjectionMatrix), InvertMat4(ModelViewMatrix));
    const TVec3 r = TransformPoint(n, inverse);
    return Point(r.x, r.y);
}

// Works from the current centre and zoom instead of the matrices, so several wheel notches between
// two frames build on each other. With 800 by 600 pixels, scale 4 and centre (100, 100), pixel (0,
// 0) gives (0, 175).
TPointF TMapBase::ScreenToView(TPoint pixel) const {
    const double scale = GetScale();
    if (scale <= 0.0) return ViewCenter;
    return Point(ViewCenter.X - GetViewWidth() / 2.0 + pixel.X / scale,
                 ViewCenter.Y - GetViewHeight() / 2.0 + (GetViewportHeight() - pixel.Y) / scale);
}

// Takes a map point and stores it turned into view space; a point already in view space belongs in
// SetViewCenterProjected.
void TMapBase::SetViewCenter(TPointF p) {
    const TVec3 v = TransformPoint({p.X, p.Y, 0.0}, ModelViewMatrix);
    ViewCenter = Point(v.x, v.y);
    ViewChanged();
}

void TMapBase::SetViewCenterProjected(TPointF p) {
    ViewCenter = p;
    ViewChanged();
}

void TMapBase::SetZoom(double value) {
    Zoom = value;
    ViewChanged();
}

namespace {
// A notch moves 3 x 10 = 30 of the 1000 positions, so 500 becomes 470 or 530. setValue clamps to
// the bar's range and, when the value changes, its signal moves the view.
void StepScrollBar(QScrollBar* bar, int notches) {
    if (bar != nullptr)
        bar->setValue(bar->value() + notches * TMapBase::WheelNotchChanges * bar->singleStep());
}
} // namespace

bool TMapBase::MouseWheelUp(const TMapMouse& mouse) {
    if (mouse.Modifiers & Qt::ControlModifier)
        ZoomIn({mouse.X, mouse.Y});
    else if (mouse.Modifiers & Qt::ShiftModifier)
        StepScrollBar(horzScrollBar_, -1);
    else
        StepScrollBar(vertScrollBar_, -1);
    // True even when there is no bar to move, so the control accepts the event.
    return true;
}

bool TMapBase::MouseWheelDown(const TMapMouse& mouse) {
    if (mouse.Modifiers & Qt::ControlModifier)
        ZoomOut({mouse.X, mouse.Y});
    else if (mouse.Modifiers & Qt::ShiftModifier)
        StepScrollBar(horzScrollBar_, 1);
    else
        StepScrollBar(vertScrollBar_, 1);
    return true;
}

void TMapBase::MouseDown(const TMapMouse& mouse) {
    // Set before the drag begins: Drag measures from PressPos, while BeginDrag ignores its
    // argument.
    PressPos = {mouse.X, mouse.Y};
    BeginDrag(PressPos);
}

void TMapBase::MouseUp(const TMapMouse& mouse) {
    const TPoint p{mouse.X, mouse.Y};
    // Ended before the click is reported, so the handler finds Dragging off. Only a release on the
    // very pixel of the press is a click.
    EndDrag(p);
    if (p == PressPos && OnMapClick) OnMapClick(this, p);
}

void TMapBase::MouseMove(const TMapMouse& mouse) {
    if (Dragging)
        Drag({mouse.X, mouse.Y});
    else if (OnMapMouseMove)
        OnMapMouseMove(control_);
}

void TMapBase::ZoomOut(TPoint p) {
    const TPointF q = ScreenToView(p);
    const double before = Zoom;
    // Changed before the view size is measured below, which has to be that of the wider view.
    Zoom = Zoom / ZoomStep;
    // The point under the mouse stays put: with q.X = 120, centre 100 and scale 4 it lies 80
    // pixels right of the centre. The new centre is 120 - 20 x 1.5 = 90, and 30 units at scale
    // 2.67 are 80 pixels again.
    const TPointF center = Point(q.X - (static_cast<double>(q.X) - ViewCenter.X) * ZoomStep,
                                 q.Y - (static_cast<double>(q.Y) - ViewCenter.Y) * ZoomStep);
    // A view too wide for single precision would turn the centre into NaN, and no zoom, drag or scroll
    // could bring the map back: the last step out stays the last one.
    const double halfWidth = GetViewWidth() / 2.0;
    const double halfHeight = GetViewHeight() / 2.0;
    for (const double edge :
         {center.X - halfWidth, center.X + halfWidth, center.Y - halfHeight, center.Y + halfHeight})
        if (!std::isfinite(ToSingle(edge))) {
            // ViewChanged hasn't run yet, so putting the zoom back is all there is to undo.
            Zoom = before;
            return;
        }
    SetViewCenterProjected(center);
}

void TMapBase::ZoomIn(TPoint p) {
    // Tested before the step, so the last one may pass the limit: from 1.0, eleven steps give
    // about 86.5, the twelfth about 129.7, and then it stops.
    if (Zoom > ZoomInLimit) return;
    const TPointF q = ScreenToView(p);
    Zoom = Zoom * ZoomStep;
    // The reverse of ZoomOut: the distance from q to the centre shrinks by the factor the scale
    // grows.
    SetViewCenterProjected(Point(q.X - (static_cast<double>(q.X) - ViewCenter.X) / ZoomStep,
                                 q.Y - (static_cast<double>(q.Y) - ViewCenter.Y) / ZoomStep));
}

void TMapBase::BeginDrag(TPoint) {
    Dragging = true;
    // Drag computes each position from this centre rather than from the previous one, so rounding
    // doesn't add up over many moves.
    DragStartCenter = ViewCenter;
}

void TMapBase::Drag(TPoint p) {
    const double scale = GetScale();
    if (scale <= 0.0) return;
    const double dx = p.X - PressPos.X;
    const double dy = p.Y - PressPos.Y;
    // The map follows the mouse, so the centre goes the other way: at scale 4, 40 pixels right
    // take 10 off X. Pixels count down and view y up, so 40 pixels down add 10 to Y.
    const TPointF center = Point(DragStartCenter.X - dx / scale, DragStartCenter.Y + dy / scale);
    // Zoomed out as far as single precision allows, the view has no room to be dragged: an infinite
    // centre would never come back.
    if (!std::isfinite(center.X) || !std::isfinite(center.Y)) return;
    SetViewCenterProjected(center);
}

void TMapBase::EndDrag(TPoint) {
    Dragging = false;
}

TMat4 TMapBase::ComputeModelView() const {
    const double cx = (static_cast<double>(MapRect.Left) + MapRect.Right) / 2.0;
    const double cy = (static_cast<double>(MapRect.Top) + MapRect.Bottom) / 2.0;
    // gluLookAt from (0, 0, 1) towards the origin with y up only moves the scene one unit away.
    const TMat4 lookAt = Translation(0.0, 0.0, -1.0);
    // Takes effect from right to left: step back, move the map's centre to the origin, rotate,
    // move back. With centre (50, 50) and 90 degrees, (100, 50) becomes (50, 0), then (0, 50),
    // then (50, 100), and the centre stays in place.
    return Times(Times(Times(Translation(cx, cy, 0.0), RotationZ(Rotation)), Translation(-cx, -cy, 0.0)),
                 lookAt);
}

TMat4 TMapBase::ComputeProjection() const {
    if (GetScale() <= 0.0) return IdentityMat4();
    const TPointF topLeft = GetViewTopLeft();
    const TPointF bottomRight = GetViewBottomRight();
    // Far from the origin a tiny view can round to equal edges in single precision, and Ortho2D
    // would divide by zero.
    if (topLeft.X == bottomRight.X || topLeft.Y == bottomRight.Y) return IdentityMat4();
    return Ortho2D(topLeft.X, bottomRight.X, topLeft.Y, bottomRight.Y);
}

void TMapBase::UpdateMatrices() {
    // The model view has to come first: the projection depends on GetScale, which measures the
    // turned map through ModelViewMatrix.
    ModelViewMatrix = ComputeModelView();
    ProjectionMatrix = ComputeProjection();
}

void TMapBase::ReadViewport() {
    // Without a context the viewport already stored stays in use, such as one given by
    // SetViewport.
    if (!HasCurrentContext()) return;
    const TViewport before = viewport_;
    glGetIntegerv(GL_VIEWPORT, viewport_.data());
    // A resized control: its bars follow the new size now, not with the next zoom or drag.
    if (viewport_ != before) UpdateScrollBars();
}

void TMapBase::BeginRender() {
    // Read before the matrices are computed, since the scale depends on the viewport size.
    ReadViewport();
    ModelViewMatrix = ComputeModelView();
    ProjectionMatrix = ComputeProjection();
    glEnable(GL_LINE_SMOOTH);
    glClearColor(1.0F, 1.0F, 1.0F, 1.0F);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadMatrixd(ProjectionMatrix.data());
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadMatrixd(ModelViewMatrix.data());
}

// Pops what BeginRender pushed, so the two must be called in pairs.
void TMapBase::EndRender() {
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void TMapBase::CaptureMatrices() {
    ReadViewport();
}

// Throwing instead of being pure virtual lets this class be created by itself for view
// computations; painting needs an override.
void TMapBase::Render() {
    throw Error("Abstract method called");
}

// Runs from the control's paintGL, where Qt has made the context current. Render finds both
// matrices loaded and can pass map coordinates straight to GL.
void TMapBase::Paint() {
    BeginRender();
    CaptureMatrices();
    Render();
    EndRender();
}

void TMapBase::UpdateScrollBars() {
    const TRectF r = GetProjectedMapRect();
    const double w = static_cast<double>(r.Right) - r.Left;
    const double h = static_cast<double>(r.Top) - r.Bottom;
    // Nothing to scroll over without a map or a viewport.
    if (!HasViewArea() || !(w > 0.0) || !(h > 0.0)) return;
    const double viewWidth = GetViewWidth();
    const double viewHeight = GetViewHeight();
    // Qt's page step is the handle's size; the large change is kept apart for paging (PageScrollBar).
    auto update = [](QScrollBar* bar, int& largeChange, double page, double large, double position,
                     bool visible) {
        // Without the block, a changed value would run the scroll handlers, which set the centre
        // from a position rounded to thousandths and come back here.
        const QSignalBlocker blocker(bar);
        const int pageSize = RoundToInt32(page * ScrollRange);
        bar->setPageStep(std::max(0, pageSize));
        // The bar ends one page short of the range, and the maximum is set before the value, which
        // would otherwise be clamped to the old one. On a map 100 wide from 0, a view of 50
        // centred at 50 gives page 500, maximum 500 and value 250.
        bar->setMaximum(std::max(0, ScrollRange - pageSize));
        largeChange = std::max(0, RoundToInt32(large * ScrollRange));
        bar->setValue(RoundToInt32(position * ScrollRange));
        bar->setVisible(visible);
    };
    if (horzScrollBar_)
        update(horzScrollBar_, horzLargeChange_, viewWidth / w, viewWidth * 0.9 / w,
               (GetViewTopLeft().X - r.Left) / w, w > viewWidth);
    // Bar values grow downwards while view y grows upwards, so the position is measured from the
    // map's top to the view's upper edge.
    if (vertScrollBar_)
        update(vertScrollBar_, vertLargeChange_, viewHeight / h, viewHeight * 0.9 / h,
               (r.Top - GetViewBottomRight().Y) / h, h > viewHeight);
    if (control_) control_->SetScrollBars(vertScrollBar_, horzScrollBar_);
}

// update only schedules a paint, so several changes before the next frame share one, while the
// bars follow at once.
void TMapBase::ViewChanged() {
    if (control_) control_->update();
    UpdateScrollBars();
}

QPointer<QScrollBar>& TMapBase::ScrollBarField(int kind) {
    return kind == 0 ? vertScrollBar_ : horzScrollBar_;
}

int& TMapBase::LargeChangeField(int kind) {
    return kind == 0 ? vertLargeChange_ : horzLargeChange_;
}

// Qt takes the slider position as the new value after this signal, so setting it here replaces
// Qt's own page step. It is clamped to the range: value 250 with a large change of 450 and a
// maximum of 500 ends at 500.
void TMapBase::PageScrollBar(int kind, int action) {
    QScrollBar* bar = ScrollBarField(kind);
    if (bar == nullptr) return;
    // Called before the new position reaches value(), so value() is still the old position.
    if (action == QAbstractSlider::SliderPageStepAdd)
        bar->setSliderPosition(bar->value() + LargeChangeField(kind));
    else if (action == QAbstractSlider::SliderPageStepSub)
        bar->setSliderPosition(bar->value() - LargeChangeField(kind));
}

bool TMapBase::HasScrollBar(int kind) const {
    if (kind == 0) return !vertScrollBar_.isNull();
    if (kind == 1) return !horzScrollBar_.isNull();
    return false;
}

void TMapBase::CreateScrollBars(int kind, bool create) {
    if (kind != 0 && kind != 1) return;
    // Asking for the state that already exists changes nothing, so no second bar is made.
    if (HasScrollBar(kind) == create) return;
    QPointer<QScrollBar>& field = ScrollBarField(kind);
    if (!create) {
        // Its connections end with it, as the bar is both their sender and their context object.
        delete field.data();
        field = nullptr;
    } else {
        if (!control_) return;
        // The control as parent owns the bar; should it delete it, the QPointer field turns null.
        auto* bar = new QScrollBar(kind == 0 ? Qt::Vertical : Qt::Horizontal, control_);
        bar->setRange(0, ScrollRange);
        bar->setSingleStep(ScrollSmallChange);
        bar->setPageStep(ScrollLargeChange);
        LargeChangeField(kind) = ScrollLargeChange;
        // Stays hidden until UpdateScrollBars finds the map larger than the view in this
        // direction.
        bar->setVisible(false);
        if (kind == 0)
            QObject::connect(bar, &QScrollBar::valueChanged, bar, [this] { VerticalScroll(); });
        else
            QObject::connect(bar, &QScrollBar::valueChanged, bar, [this] { HorizontalScroll(); });
        QObject::connect(bar, &QScrollBar::actionTriggered, bar,
                         [this, kind](int action) { PageScrollBar(kind, action); });
        field = bar;
    }
    if (control_) control_->SetScrollBars(vertScrollBar_, horzScrollBar_);
}

// The inverse of the position UpdateScrollBars computes: with the map's top at 100, height 100,
// view height 50 and value 250, the centre is 100 - 25 - 25 = 50. The bar update this triggers has
// signals blocked, so it doesn't loop.
void TMapBase::VerticalScroll() {
    if (!vertScrollBar_ || !HasViewArea()) return;
    const TRectF r = GetProjectedMapRect();
    const double h = static_cast<double>(r.Top) - r.Bottom;
    SetViewCenterProjected(
        Point(ViewCenter.X, r.Top - h * vertScrollBar_->value() / ScrollRange - GetViewHeight() / 2.0));
}

void TMapBase::HorizontalScroll() {
    if (!horzScrollBar_ || !HasViewArea()) return;
    const TRectF r = GetProjectedMapRect();
    const double w = static_cast<double>(r.Right) - r.Left;
    SetViewCenterProjected(
        Point(r.Left + w * horzScrollBar_->value() / ScrollRange + GetViewWidth() / 2.0, ViewCenter.Y));
}

bool TMapBase::IsControlReady() const {
    // isHidden tells only of an explicit hide, so a control shown inside a window that isn't yet
    // visible counts as ready.
    return control_ ? !control_->isHidden() : hooked_;
}

void TMapBase::SetControlHooked(bool hooked) {
    if (hooked)
        HookControl();
    else
        UnhookControl();
}

bool TMapBase::PointInPolygon(TPointF p, std::span<const TPointF> polygon) {
    if (polygon.empty()) return false;
    bool inside = false;
    // j trails i by one, starting at the last point, so the closing edge is tested without the
    // first point being repeated.
    std::size_t j = polygon.size() - 1;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const TPointF& a = polygon[i];
        const TPointF& b = polygon[j];
        // Half open in y: a corner shared by an upper and a lower edge counts once, and horizontal
        // edges are skipped, which also keeps the division below from having a zero divisor.
        if ((a.Y <= p.Y && p.Y < b.Y) || (b.Y <= p.Y && p.Y < a.Y)) {
            const double x = a.X + (static_cast<double>(b.X) - a.X) * (static_cast<double>(p.Y) - a.Y) /
                                       (static_cast<double>(b.Y) - a.Y);
            // Counts edges to the right of p. In a square from 0 to 10, a point at x = 0 passes
            // only the right edge and is inside; at x = 10 it passes none and is outside.
            if (p.X < x) inside = !inside;
        }
        j = i;
    }
    return inside;
}

} // namespace tolvane
