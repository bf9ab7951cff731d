#pragma once
// The program's application object: an exception that escapes an event handler is reported by the main
// window instead of ending the program.

#include <QApplication>
#include <QPointer>

#include <exception>

namespace tolvane {

class TFormMain;

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The window that reports escaped exceptions; without one an exception goes on (and ends the program).
    QPointer<TFormMain> Form;

    bool notify(QObject* receiver, QEvent* event) override;

    // Hands the exception to the window of the running application; false when there is none (the
    // application is not this class, or no window is set).
    static bool Report(QObject* sender, const std::exception& exception);
};

} // namespace tolvane
