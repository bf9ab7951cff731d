#pragma once
// View state of the map: map rectangle, zoom, rotation and view centre; the orthographic projection over
// the visible part; conversions between viewport pixels and map points; dragging, wheel zoom and the
// scroll bars. What is drawn is the subclass's Render.

#include "client/mapview/MapControl.h"
#include "client/mapview/VectorMath.h"
#include "model/MapLabel.h"

#include <QPointer>
#include <QScrollBar>

#include <array>
#include <functional>
#include <span>

namespace tolvane {

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Top is the larger y.
struct TRectF {
    float Left = 0.0F;
    float Top = 0.0F;
    float Right = 0.0F;
    float Bottom = 0.0F;
    friend bool operator==(const TRectF&, const TRectF&) = default;
};

// (x, y, width, height) as OpenGL reports it.
using TViewport = std::array<int, 4>;

class TMapBase {
public:
    static constexpr double ZoomStep = 1.5;
    static constexpr double ZoomInLimit = 100.0; // no zoom in beyond this
    static constexpr int ScrollRange = 1000;     // bar positions in thousandths of the projected map
    static constexpr int ScrollSmallChange = 10;
    static constexpr int ScrollLargeChange = 100;
    static constexpr int WheelNotchChanges = 3;

    // The control is not owned; it may be null for pure view computations.
    explicit TMapBase(TMapControl* control);
    virtual ~TMapBase();
    TMapBase(const TMapBase&) = delete;
    TMapBase& operator=(const TMapBase&) = delete;

    TRectF MapRect;
    TPointF ViewCenter; // view space
    double Zoom = 1.0;
    double Rotation = 0.0; // degrees counter-clockwise about the centre of MapRect
    bool Dragging = false;
    TPointF DragStartCenter;
    TPoint PressPos;
    std::function<void(TMapControl* sender)> OnMapMouseMove;
    std::function<void(TMapBase* sender, TPoint p)> OnMapClick;
    TMat4 ModelViewMatrix = IdentityMat4();
    TMat4 ProjectionMatrix = IdentityMat4();

    TMapControl* Control() const { return control_; }
    QScrollBar* HorzScrollBar() const { return horzScrollBar_; }
    QScrollBar* VertScrollBar() const { return vertScrollBar_; }

    virtual void CenterView();
    virtual void ResetView();
    virtual void HookControl();
    virtual void UnhookControl();
    virtual void BeginOverlay();
    virtual void EndOverlay();
    virtual int GetViewportWidth() const;
    virtual int GetViewportHeight() const;
    // The smallest and largest map coordinates of the four screen corners: with a rotated map two
    // corners would leave out the tiles near the other two.
    virtual TPointF GetVisibleTopLeft() const;
    virtual TPointF GetVisibleBottomRight() const;
    virtual double GetViewWidth() const;
    virtual double GetViewHeight() const;
    virtual TPointF GetViewTopLeft() const;
    virtual TPointF GetViewBottomRight() const;
    virtual TRectF GetProjectedMapRect() const;
    virtual double GetMapWidth() const;
    virtual double GetMapHeight() const;
    virtual double GetProjectedMapWidth() const;
    virtual double GetProjectedMapHeight() const;
    virtual double GetViewportAspect() const;
    virtual double GetMapAspect() const;
    virtual double GetProjectedMapAspect() const;
    virtual TPoint WorldToScreen(TPointF p) const;
    virtual TPointF ScreenToWorld(TPoint pixel) const;
    virtual TPointF ScreenToView(TPoint pixel) const;
    // Pixels per view unit; 0 while the viewport or the map rectangle is empty.
    virtual double GetScale() const;
    virtual void SetViewCenter(TPointF p);
    virtual void SetViewCenterProjected(TPointF p);
    virtual void SetZoom(double value);
    virtual bool MouseWheelUp(const TMapMouse& mouse);
    virtual bool MouseWheelDown(const TMapMouse& mouse);
    virtual void MouseDown(const TMapMouse& mouse);
    virtual void MouseUp(const TMapMouse& mouse);
    virtual void MouseMove(const TMapMouse& mouse);
    virtual void ZoomOut(TPoint p);
    virtual void ZoomIn(TPoint p);
    virtual void BeginDrag(TPoint p);
    virtual void Drag(TPoint p);
    virtual void EndDrag(TPoint p);
    virtual void BeginRender();
    virtual void EndRender();
    virtual void Render();
    virtual void Paint();
    virtual void UpdateScrollBars();
    virtual void ViewChanged();
    // Kind 0 vertical, 1 horizontal.
    virtual bool HasScrollBar(int kind) const;
    virtual void CreateScrollBars(int kind, bool create);
    virtual void VerticalScroll();
    virtual void HorizontalScroll();
    virtual bool IsControlReady() const;
    virtual void SetControlHooked(bool hooked);
    // (1e99, 1e99, 1e99) when w comes out as 0.
    virtual TVec3 TransformPoint(const TVec3& v, const TMat4& m) const;
    // Reads the viewport of the current GL context; the matrices are those BeginRender loaded.
    virtual void CaptureMatrices();

    // Even-odd crossing test: a left edge counts as inside, a right edge as outside.
    static bool PointInPolygon(TPointF p, std::span<const TPointF> polygon);

    // The viewport of the last frame, which Paint captures; empty before the first frame.
    TViewport GetViewport() const { return viewport_; }
    void SetViewport(const TViewport& viewport) { viewport_ = viewport; }
    // Computes both matrices for the current map rectangle, rotation, centre, zoom and viewport, as
    // BeginRender loads them, without touching OpenGL.
    void UpdateMatrices();

protected:
    // Reads the current GL context's viewport; a changed one lays the scroll bars out again.
    void ReadViewport();
    TMat4 ComputeModelView() const;
    TMat4 ComputeProjection() const;
    // Whether the viewport and the map rectangle allow a scale (neither is empty).
    bool HasViewArea() const;

private:
    QPointer<QScrollBar>& ScrollBarField(int kind);
    int& LargeChangeField(int kind);
    // A page step of a bar moves by its large change, while its page step sizes the handle.
    void PageScrollBar(int kind, int action);
    TPointF VisibleCornerBound(bool max) const;

    QPointer<TMapControl> control_;
    QPointer<QScrollBar> horzScrollBar_;
    QPointer<QScrollBar> vertScrollBar_;
    int horzLargeChange_ = ScrollLargeChange;
    int vertLargeChange_ = ScrollLargeChange;
    TViewport viewport_{};
    bool hooked_ = false;
};

} // namespace tolvane
