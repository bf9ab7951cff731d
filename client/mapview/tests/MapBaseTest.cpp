/*
 * Checks how a map view fits its map to the viewport, converts between pixels and map units, and
 * answers zooming, dragging, wheel turns and scroll bars; a few tests cover the matrix helpers
 * beneath. The plain fixture has no control and calls the mouse handlers directly, while the
 * scroll fixture attaches a real control with both bars. Both set the map rectangle and the
 * viewport before ResetView, which derives scale and centre from them. Tests that convert a point
 * after a zoom call UpdateMatrices first. The expected numbers come mostly from one setup: 25
 * pixels per unit at zoom 1, centred on (10, 10).
 */
#include "client/mapview/MapBase.h"

#include "MapViewFixture.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace tolvane {
namespace {

using testing::TestApplication;

// A view without drawing: the conversions and the mouse handling only.
class TTestView : public TMapBase {
public:
    using TMapBase::TMapBase;
    void Render() override {}
};

// A 1000 x 500 pixel view of a 20 x 20 unit map.
class MapBaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order is left, top, right, bottom. Map y points up, so top is 20 and bottom 0.
        view.MapRect = {0.0F, 20.0F, 20.0F, 0.0F};
        view.SetViewport({0, 0, 1000, 500});
        // Must come last: the fit needs both the map rectangle and the viewport.
        view.ResetView();
    }

    TTestView view{nullptr};
};

TMapMouse Mouse(int x, int y, Qt::KeyboardModifiers modifiers = {}) {
    TMapMouse mouse;
    mouse.X = x;
    mouse.Y = y;
    mouse.Modifiers = modifiers;
    return mouse;
}

TEST(VectorMathTest, TransformPointWithoutWGivesTheFarPoint) {
    const TTestView view(nullptr);
    TMat4 m = IdentityMat4();
    // Element 15 was the only non-zero one in the bottom row, so w is 0 for the point below and
    // there is nothing to divide by.
    m[15] = 0.0; // bottom row 0 0 0 0
    const TVec3 r = view.TransformPoint({1.0, 2.0, 3.0}, m);
    EXPECT_EQ(1e99, r.x);
    EXPECT_EQ(1e99, r.y);
    EXPECT_EQ(1e99, r.z);
}

TEST(VectorMathTest, MulMat4IsTheOpenGLProductInReverseOrder) {
    TMat4 translate = IdentityMat4();
    // Element 12 is row 0 of column 3, the shift along x. In the other order the result below
    // would be 1 * 2 + 5 = 7 instead of 12.
    translate[12] = 5.0;
    TMat4 scale = IdentityMat4();
    scale[0] = 2.0;
    // MulMat4(A, B) = B x A: scale after translation moves x = 1 to (1 + 5) * 2.
    const TTestView view(nullptr);
    EXPECT_EQ(12.0, view.TransformPoint({1.0, 0.0, 0.0}, MulMat4(translate, scale)).x);
}

TEST(VectorMathTest, InvertMat4InvertsAndRefusesSingularMatrices) {
    // Read by columns this scales x by 2 and y by 4, then shifts by (3, -1). The inverse therefore
    // scales by 0.5 and 0.25 and shifts by (-1.5, 0.25).
    const TMat4 m = Mat4FromArray({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 3, -1, 0, 1});
    const TMat4 product = MulMat4(m, InvertMat4(m));
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(IdentityMat4()[static_cast<std::size_t>(k)], product[static_cast<std::size_t>(k)], 1e-12)
            << k;
    TMat4 singular = IdentityMat4();
    // Without a y scale the determinant is exactly 0, the case that must return zeros rather than
    // infinities.
    singular[5] = 0.0;
    const TMat4 inverse = InvertMat4(singular);
    for (const double v : inverse)
        EXPECT_EQ(0.0, v);
}

TEST(PointInPolygonTest, LeftEdgeInsideRightEdgeOutside) {
    const TPointF square[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Counting only one of two opposite sides means that a point on the side shared by two
    // neighbouring squares belongs to one of them, not to both or neither.
    EXPECT_TRUE(TMapBase::PointInPolygon({0.0F, 0.5F}, square));
    EXPECT_FALSE(TMapBase::PointInPolygon({1.0F, 0.5F}, square));
    EXPECT_TRUE(TMapBase::PointInPolygon({0.5F, 0.5F}, square));
    EXPECT_FALSE(TMapBase::PointInPolygon({1.5F, 0.5F}, square));
    // A polygon without corners contains nothing and must not be read from.
    EXPECT_FALSE(TMapBase::PointInPolygon({0.5F, 0.5F}, {}));
}

TEST_F(MapBaseTest, HeightDecidesTheScaleOfAWideControl) {
    // The width would allow 1000 / 20 = 50 pixels per unit, the height only 500 / 20 = 25, and the
    // smaller one wins. The view is then 1000 / 25 = 40 units wide, twice the map.
    EXPECT_DOUBLE_EQ(25.0, view.GetScale());
    EXPECT_DOUBLE_EQ(40.0, view.GetViewWidth());
    EXPECT_DOUBLE_EQ(20.0, view.GetViewHeight());
    EXPECT_EQ((TPointF{10.0F, 10.0F}), view.ViewCenter);
}

TEST_F(MapBaseTest, ScreenAndWorldConvertBothWays) {
    EXPECT_EQ((TPoint{500, 250}), view.WorldToScreen({10.0F, 10.0F}));
    // Screen y runs down and map y up: x = 500 - 10 * 25 = 250, y = 250 + 10 * 25 = 500.
    EXPECT_EQ((TPoint{250, 500}), view.WorldToScreen({0.0F, 0.0F}));
    const TPointF p = view.ScreenToWorld({750, 0});
    EXPECT_NEAR(20.0, p.X, 1e-4);
    EXPECT_NEAR(20.0, p.Y, 1e-4);
    // View and world coordinates agree here because the map is not turned.
    const TPointF v = view.ScreenToView({750, 0});
    EXPECT_NEAR(20.0, v.X, 1e-4);
    EXPECT_NEAR(20.0, v.Y, 1e-4);
}

TEST_F(MapBaseTest, ZoomInKeepsThePointUnderTheCursor) {
    // The cursor is on the middle of the control, so only the zoom may change, not the centre.
    view.ZoomIn({500, 250});
    EXPECT_EQ((TPointF{10.0F, 10.0F}), view.ViewCenter);
    EXPECT_DOUBLE_EQ(1.5, view.Zoom);

    view.UpdateMatrices();
    // At zoom 1.5 the scale is 37.5, so this pixel shows (10 + 300 / 37.5, 10 + 150 / 37.5) = (18,
    // 14). After the next step the scale is 56.25 and the centre has to move to about (12.67,
    // 11.33) to keep it there.
    const TPointF before = view.ScreenToWorld({800, 100});
    view.ZoomIn({800, 100});
    view.UpdateMatrices();
    const TPointF after = view.ScreenToWorld({800, 100});
    EXPECT_NEAR(before.X, after.X, 1e-3);
    EXPECT_NEAR(before.Y, after.Y, 1e-3);
}

TEST_F(MapBaseTest, CtrlWheelZoomsOutAndInWithACap) {
    view.MouseWheelDown(Mouse(500, 250, Qt::ControlModifier));
    EXPECT_NEAR(0.6667, view.Zoom, 1e-4);
    view.MouseWheelDown(Mouse(500, 250, Qt::ControlModifier));
    EXPECT_NEAR(0.4444, view.Zoom, 1e-4);

    view.SetZoom(1.0);
    // Thirty steps are far more than the cap allows. 1.5^11 = 86.5 still permits another step,
    // 1.5^12 = 129.75 does not.
    for (int i = 0; i < 30; ++i)
        view.MouseWheelUp(Mouse(500, 250, Qt::ControlModifier));
    // The test comes before the step, so 1.5^12 is the last zoom reached.
    EXPECT_DOUBLE_EQ(std::pow(1.5, 12), view.Zoom);
    EXPECT_NEAR(129.75, view.Zoom, 0.01);
}

// Zooming out has no set limit, but the view must stay a number: a centre turned NaN never comes back.
TEST_F(MapBaseTest, ZoomingOutEndlesslyKeepsTheViewUsable) {
    // Unchecked, 400 steps would bring the zoom to about 1e-70 and the view's width beyond the
    // range of the floats that hold the centre. The cursor is off the middle so that each step
    // also has to work out a new centre.
    for (int i = 0; i < 400; ++i)
        view.MouseWheelDown(Mouse(800, 100, Qt::ControlModifier));
    EXPECT_GT(view.Zoom, 0.0);
    const double farthest = view.Zoom;
    view.ZoomOut({800, 100});
    EXPECT_EQ(farthest, view.Zoom) << "the last step out stays the last one";
    view.UpdateMatrices();
    EXPECT_TRUE(std::isfinite(view.ViewCenter.X));
    EXPECT_TRUE(std::isfinite(view.ViewCenter.Y));
    for (const double v : view.ProjectionMatrix)
        EXPECT_TRUE(std::isfinite(v));

    // Dragged across the whole control, the farthest view has no room to move and stays a number.
    view.BeginDrag({0, 0});
    // BeginDrag is called without MouseDown, so the press pixel is set by hand.
    view.PressPos = {0, 0};
    view.Drag({1000, 500});
    view.EndDrag({1000, 500});
    EXPECT_TRUE(std::isfinite(view.ViewCenter.X));
    EXPECT_TRUE(std::isfinite(view.ViewCenter.Y));

    // The count ends the loop even if the zoom cannot climb back to 1.
    for (int i = 0; i < 400 && view.Zoom < 1.0; ++i)
        view.MouseWheelUp(Mouse(500, 250, Qt::ControlModifier));
    view.UpdateMatrices();
    const TPointF p = view.ScreenToWorld({500, 250});
    EXPECT_TRUE(std::isfinite(p.X));
    EXPECT_TRUE(std::isfinite(p.Y));
}

TEST_F(MapBaseTest, AClickNeedsThePressPixelEqualToTheReleasePixel) {
    int clicks = 0;
    TPoint clicked;
    view.OnMapClick = [&](TMapBase*, TPoint p) {
        ++clicks;
        clicked = p;
    };
    view.MouseDown(Mouse(100, 100));
    view.MouseUp(Mouse(100, 100));
    EXPECT_EQ(1, clicks);
    EXPECT_EQ((TPoint{100, 100}), clicked);
    view.MouseDown(Mouse(100, 100));
    // One pixel of movement is enough to make it a drag: the count stays at 1.
    view.MouseUp(Mouse(101, 100));
    EXPECT_EQ(1, clicks);
    EXPECT_FALSE(view.Dragging);
}

TEST_F(MapBaseTest, DraggingMovesTheMapWithTheMouse) {
    int moves = 0;
    view.OnMapMouseMove = [&](TMapControl*) { ++moves; };
    view.MouseMove(Mouse(10, 10));
    EXPECT_EQ(1, moves);
    view.MouseDown(Mouse(100, 100));
    view.MouseMove(Mouse(150, 75));
    EXPECT_EQ(1, moves); // no move events while dragging
    // The mouse went 50 pixels right and 25 up at 25 pixels per unit. The map follows it, so the
    // centre moves the opposite way, 2 units left and 1 down, to (8, 9).
    EXPECT_NEAR(10.0 - 50.0 / 25.0, view.ViewCenter.X, 1e-5);
    EXPECT_NEAR(10.0 - 25.0 / 25.0, view.ViewCenter.Y, 1e-5);
    view.MouseUp(Mouse(150, 75));
    EXPECT_FALSE(view.Dragging);
}

TEST_F(MapBaseTest, FourCornersBoundTheVisibleAreaOfARotatedMap) {
    view.Rotation = 45.0;
    // The fit depends on the angle, so the view is reset after the rotation is set.
    view.ResetView();
    view.ZoomIn({500, 250});
    view.ZoomIn({500, 250});
    view.UpdateMatrices();
    // Despite the names, the first call gives the smallest x and y and the second the largest. In
    // a turned view these belong to different screen corners, so all four are checked.
    const TPointF min = view.GetVisibleTopLeft();
    const TPointF max = view.GetVisibleBottomRight();
    for (const TPoint corner : {TPoint{0, 0}, TPoint{999, 0}, TPoint{0, 499}, TPoint{999, 499}}) {
        const TPointF p = view.ScreenToWorld(corner);
        EXPECT_LE(min.X, p.X);
        EXPECT_LE(min.Y, p.Y);
        EXPECT_GE(max.X, p.X);
        EXPECT_GE(max.Y, p.Y);
    }
}

// At zoom 1 the turned map just fits: all four corners on screen, its projected height filling the
// control's height.
TEST_F(MapBaseTest, ATurnedMapFitsAtZoomOneWhateverTheAngle) {
    for (const double degrees : {0.0, 30.0, 45.0, 90.0, 135.0, 180.0}) {
        SCOPED_TRACE(degrees);
        view.Rotation = degrees;
        view.ResetView();
        const double radians = degrees * M_PI / 180.0;
        // Width and height of the upright box around the turned square. At 45 degrees it is 20 *
        // 1.414 = 28.28 units, which gives a scale of 500 / 28.28 = 17.68.
        const double extent = 20.0 * (std::fabs(std::cos(radians)) + std::fabs(std::sin(radians)));
        EXPECT_NEAR(500.0 / extent, view.GetScale(), 1e-3);
        // Both start at the opposite end, so that the corners on screen pull them to the real
        // extremes.
        int top = 500;
        int bottom = 0;
        for (const TPointF corner :
             {TPointF{0.0F, 0.0F}, TPointF{0.0F, 20.0F}, TPointF{20.0F, 20.0F}, TPointF{20.0F, 0.0F}}) {
            const TPoint p = view.WorldToScreen(corner);
            EXPECT_GE(p.X, 0);
            EXPECT_LE(p.X, 1000);
            top = std::min(top, p.Y);
            bottom = std::max(bottom, p.Y);
        }
        // One pixel of slack for rounding to whole pixels.
        EXPECT_NEAR(0, top, 1);
        EXPECT_NEAR(500, bottom, 1);
    }
}

TEST(MapBaseEmptyTest, AnEmptyViewportOrMapNeverDividesByZero) {
    // Qt needs an application object before the first widget is made.
    TestApplication();
    TMapControl control;
    TTestView view(&control);
    view.CreateScrollBars(0, true);
    view.CreateScrollBars(1, true);
    // The first round has an empty viewport, at first with an empty map and then with a real one;
    // the second has a real viewport and an empty map.
    for (const TViewport viewport : {TViewport{0, 0, 0, 0}, TViewport{0, 0, 800, 600}}) {
        view.MapRect = {};
        view.SetViewport(viewport);
        view.ResetView();
        if (viewport[2] == 0) view.MapRect = {0.0F, 5.0F, 5.0F, 0.0F};
        view.ResetView();
        EXPECT_EQ(0.0, view.GetScale());
        EXPECT_EQ(0.0, view.GetViewWidth());
        // Zooming and dragging turn pixels into map units, which at scale 0 would be a division by
        // zero.
        view.ZoomIn({10, 10});
        view.ZoomOut({10, 10});
        view.MouseDown(Mouse(1, 1));
        view.MouseMove(Mouse(5, 5));
        view.MouseUp(Mouse(5, 5));
        EXPECT_TRUE(std::isfinite(view.ViewCenter.X));
        EXPECT_TRUE(std::isfinite(view.ViewCenter.Y));
        if (viewport[2] == 0) {
            const TPointF p = view.ScreenToWorld({3, 3});
            // With no viewport a pixel has no place on the map, and the result shows it by not
            // being finite.
            EXPECT_FALSE(std::isfinite(p.X));
        }
        for (const double v : view.ProjectionMatrix)
            EXPECT_TRUE(std::isfinite(v));
    }
}

class MapBaseScrollTest : public MapBaseTest {
protected:
    // Replaces the base SetUp without calling it, so the inherited view is left unprepared; these
    // tests use scrolled.
    void SetUp() override {
        TestApplication();
        control = std::make_unique<TMapControl>();
        control->resize(1000, 500);
        scrolled = std::make_unique<TTestView>(control.get());
        // Kind 0 is the vertical bar, kind 1 the horizontal one.
        scrolled->CreateScrollBars(0, true);
        scrolled->CreateScrollBars(1, true);
        scrolled->MapRect = {0.0F, 20.0F, 20.0F, 0.0F};
        scrolled->SetViewport({0, 0, 1000, 500});
        scrolled->ResetView();
    }

    // isHidden asks for the bar's own state; isVisible would also be false whenever the control
    // itself is not on screen.
    bool Shown(QScrollBar* bar) const { return bar != nullptr && !bar->isHidden(); }

    // Declared before the view so that it is destroyed after it; the view was given a pointer to
    // this control.
    std::unique_ptr<TMapControl> control;
    std::unique_ptr<TTestView> scrolled;
};

TEST_F(MapBaseScrollTest, BarsHideWhileTheWholeMapShows) {
    ASSERT_TRUE(scrolled->HasScrollBar(0));
    ASSERT_TRUE(scrolled->HasScrollBar(1));
    EXPECT_FALSE(scrolled->HasScrollBar(2));
    // W = 20 < ViewWidth 40; H = 20 equals ViewHeight 20, not greater.
    EXPECT_FALSE(Shown(scrolled->HorzScrollBar()));
    EXPECT_FALSE(Shown(scrolled->VertScrollBar()));
    // The view shrinks to 26.7 x 13.3 units: the map's height no longer fits, its width still
    // does.
    scrolled->ZoomIn({500, 250});
    EXPECT_FALSE(Shown(scrolled->HorzScrollBar())); // 20 < 26.7
    EXPECT_TRUE(Shown(scrolled->VertScrollBar()));
    scrolled->CreateScrollBars(1, false);
    EXPECT_FALSE(scrolled->HasScrollBar(1));
}

// The control grows wider: its next frame reads the wider viewport, and the bar shows the larger part of
// the map at once, not only after the next zoom or drag.
TEST_F(MapBaseScrollTest, BarsFollowAResizeWithTheNextFrame) {
    REQUIRE_GL_DISPLAY();
    QOffscreenSurface surface;
    surface.setFormat(QSurfaceFormat::defaultFormat());
    surface.create();
    QOpenGLContext context;
    ASSERT_TRUE(context.create());
    ASSERT_TRUE(context.makeCurrent(&surface));
    glViewport(0, 0, 1000, 500);
    scrolled->Paint();
    // The view is now 10 of the map's 20 units wide. Doubling the viewport's width leaves the
    // scale alone, because the height decides it, so the view grows to 20 units.
    scrolled->SetZoom(4.0);
    QScrollBar* bar = scrolled->HorzScrollBar();
    ASSERT_TRUE(Shown(bar));
    const int page = bar->pageStep();
    glViewport(0, 0, 2000, 500);
    scrolled->Paint();
    EXPECT_EQ(bar->pageStep(), 2 * page) << "the view shows twice as much of the map's width";
    context.doneCurrent();
}

TEST_F(MapBaseScrollTest, WheelNotchScrollsThreePercentOfTheMap) {
    scrolled->SetZoom(4.0);
    QScrollBar* bar = scrolled->VertScrollBar();
    ASSERT_TRUE(Shown(bar));
    const int position = bar->value();
    const float centerY = scrolled->ViewCenter.Y;
    scrolled->MouseWheelUp(Mouse(500, 250));
    // The bar counts thousandths of the map from the top, so 3 percent is 30 steps. A lower value
    // means a higher centre, here by 0.6 units.
    EXPECT_EQ(position - 30, bar->value());
    EXPECT_NEAR(centerY + 0.03 * 20.0, scrolled->ViewCenter.Y, 1e-4);
    scrolled->MouseWheelDown(Mouse(500, 250));
    EXPECT_EQ(position, bar->value());
    EXPECT_NEAR(centerY, scrolled->ViewCenter.Y, 1e-4);
}

// A notch is 120 eighths of a degree; fine wheels and touchpads send parts of one.
TEST_F(MapBaseScrollTest, PartsOfANotchAddUpToOneNotch) {
    // Only a hooked control passes its wheel events on to the view.
    scrolled->SetControlHooked(true);
    auto turn = [&](int delta) {
        QWheelEvent event(QPointF(500, 250), QPointF(500, 250), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(control.get(), &event);
        // A part of a notch must be accepted too, or Qt would offer the event to the parent
        // widget.
        return event.isAccepted();
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(turn(40));
    EXPECT_DOUBLE_EQ(1.5, scrolled->Zoom) << "three thirds of a notch zoom in once";
    EXPECT_TRUE(turn(60));
    EXPECT_DOUBLE_EQ(1.5, scrolled->Zoom);
    turn(-30); // the other way: the half notch in is dropped
    // Now -30 - 90 makes one full notch out. Had the earlier +60 been kept, the sum would be -60
    // and the zoom would stay at 1.5.
    turn(-90);
    EXPECT_DOUBLE_EQ(1.0, scrolled->Zoom);
    turn(-240);
    EXPECT_NEAR(1.0 / 2.25, scrolled->Zoom, 1e-12) << "two notches in one event";
}

TEST_F(MapBaseScrollTest, ShiftWheelScrollsSideways) {
    scrolled->SetZoom(4.0);
    QScrollBar* bar = scrolled->HorzScrollBar();
    ASSERT_TRUE(Shown(bar));
    const float centerX = scrolled->ViewCenter.X;
    // Wheel down means right here: the centre moves by 3 percent of the map's width.
    scrolled->MouseWheelDown(Mouse(500, 250, Qt::ShiftModifier));
    EXPECT_NEAR(centerX + 0.03 * 20.0, scrolled->ViewCenter.X, 1e-4);
}

// The handle shows the visible part of the map, while a page step (a click in the trough, Page Up/Down)
// moves by 0.9 of the view so that a strip of the old view stays in sight.
TEST_F(MapBaseScrollTest, APageStepMovesNineTenthsOfTheView) {
    scrolled->SetZoom(4.0); // the view is 10 x 5 units of the 20 x 20 map
    struct Case {
        int Kind;
        int Handle;    // thousandths of the map the view covers
        int Page;      // 0.9 of that
        double DX, DY; // view centre shift of one page forward
    };
    // The vertical view covers 5 / 20 = 250 thousandths; 0.9 of that is 225, or 4.5 units,
    // downwards and so negative. The horizontal one covers 500, so a page is 450, or 9 units to
    // the right.
    const Case cases[] = {{0, 250, 225, 0.0, -4.5}, {1, 500, 450, 9.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        QScrollBar* bar = c.Kind == 0 ? scrolled->VertScrollBar() : scrolled->HorzScrollBar();
        ASSERT_TRUE(Shown(bar));
        EXPECT_EQ(c.Handle, bar->pageStep());
        bar->setValue(0); // top or left edge of the map
        const TPointF start = scrolled->ViewCenter;
        // A plain Qt slider would move by its pageStep, here 250 or 500. The view has to shorten
        // the move without changing pageStep, which sets the size of the handle.
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        EXPECT_EQ(c.Page, bar->value());
        EXPECT_EQ(c.Handle, bar->pageStep());
        EXPECT_NEAR(start.X + c.DX, scrolled->ViewCenter.X, 1e-4);
        EXPECT_NEAR(start.Y + c.DY, scrolled->ViewCenter.Y, 1e-4);
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        EXPECT_EQ(0, bar->value());
        EXPECT_NEAR(start.X, scrolled->ViewCenter.X, 1e-4);
        EXPECT_NEAR(start.Y, scrolled->ViewCenter.Y, 1e-4);
    }
}

TEST_F(MapBaseScrollTest, HookingShowsTheControlAndRoutesItsEvents) {
    EXPECT_FALSE(scrolled->IsControlReady());
    scrolled->SetControlHooked(true);
    EXPECT_TRUE(scrolled->IsControlReady());
    EXPECT_TRUE(static_cast<bool>(control->OnMouseDown));
    EXPECT_TRUE(static_cast<bool>(control->OnPaint));
    // Unhooking must empty the callbacks, or the control would go on calling a view that has let
    // go of it.
    scrolled->SetControlHooked(false);
    EXPECT_FALSE(scrolled->IsControlReady());
    EXPECT_FALSE(static_cast<bool>(control->OnMouseDown));
    EXPECT_FALSE(static_cast<bool>(control->OnPaint));
}

} // namespace
} // namespace tolvane
