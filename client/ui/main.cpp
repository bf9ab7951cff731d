// The tolvane program: the one client object, then the main window and its event loop.

#include "base/EventQueue.h"
#include "client/mapview/MapControl.h"
#include "client/net/TolvaneClient.h"
#include "client/ui/Application.h"
#include "client/ui/FormMain.h"

#include <memory>

int main(int argc, char* argv[]) {
    using namespace tolvane;
    // The client exists before any window and is freed after the last one.
    TEventQueue queue;
    auto client = std::make_unique<TTolvaneClient>(queue);
    int result = 0;
    {
        SetMapSurfaceFormat();
        TApplication application(argc, argv);
        TQtEventPump pump(queue);
        TFormMain form(*client);
        application.Form = &form;
        form.setWindowState(Qt::WindowMaximized);
        form.show();
        result = QApplication::exec();
        application.Form = nullptr;
    }
    client.reset();
    return result;
}
