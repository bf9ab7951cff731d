#pragma once
// The main window's map view in tests: shown with the patch, and the pointer over it. The window asks
// where the pointer is rather than reading it from an event; the tests tell the map view where it is.

#include "client/mapview/MapBase.h"
#include "client/mapview/MapControl.h"
#include "client/net/tests/CacheFixture.h"
#include "client/ui/FormMain.h"
#include "client/ui/tests/StandaloneWindowsSupport.h"

#include <QPoint>

namespace tolvane::testing {

// Shows the window with the patch loaded; its map view draws the patch once the events run.
inline void ShowPatch(TTolvaneClient& client, TFormMain& form) {
    client.DoSetMapLoaded(kPatch, true);
    client.FlushGameEvents();
    form.resize(900, 600);
    form.show();
}

// Puts the pointer on a pixel of the map view, as the map view sees it, and lets the window read it.
inline bool PointAt(TFormMain& form, TPoint pixel) {
    TMapControl* control = form.MapControl();
    const double ratio = control->devicePixelRatioF();
    const QPoint global = control->mapToGlobal(QPointF(pixel.X / ratio, pixel.Y / ratio)).toPoint();
    control->GlobalPointer = [global] { return global; };
    form.MapMouseMove();
    return true;
}

} // namespace tolvane::testing
