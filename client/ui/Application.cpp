// The program's application object.

#include "client/ui/Application.h"

#include "client/ui/FormMain.h"

namespace tolvane {

// Runs event delivery inside a try block: a std::exception is given to Report, the event then
// counts as not handled, and the exception is rethrown when Report finds no window; other
// exception types are not caught here.
TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

TApplication::~TApplication() = default;

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // Qt cannot carry an exception through its event loop.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& exception) {
        if (!Report(receiver, exception)) throw;
        return false;
    }
}

bool TApplication::Report(QObject* sender, const std::exception& exception) {
    auto* application = qobject_cast<TApplication*>(QCoreApplication::instance());
    if (!application || !application->Form) return false;
    application->Form->ExceptionHandler(sender, exception);
    return true;
}

} // namespace tolvane
