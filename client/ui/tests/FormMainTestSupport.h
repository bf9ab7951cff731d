#pragma once
// The fixture of the main window's tests: the window over the fake transport, with the checks they share.

#include "client/ui/tests/MainWindowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace tolvane::testing {

// Runs `run`, which opens modal dialogs; each one that shows is handed to `seen` and then cancelled.
// Bounded: when no dialog shows for five seconds the watch ends.
inline void CloseModalDialogs(const std::function<void()>& run, const std::function<void(QDialog&)>& seen) {
    QTimer closer;
    int tries = 0;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            tries = 0;
            seen(*dialog);
            dialog->reject();
        } else if (++tries > 500) {
            closer.stop();
        }
    });
    closer.start(10);
    run();
    closer.stop();
}

class TFormMainTest : public TMainWindowTest {
protected:
    void SetUp() override { REQUIRE_WINDOW_DISPLAY(); }

    static bool Contains(const std::vector<std::string>& lines, const std::string& part) {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    bool Enabled(const std::string& name) { return Form().Action(name)->isEnabled(); }
    bool Visible(const std::string& name) { return Form().Action(name)->isVisible(); }
    bool Checked(const std::string& name) { return Form().Action(name)->isChecked(); }
    std::string Caption(const std::string& name) { return Form().Action(name)->text().toStdString(); }
};

} // namespace tolvane::testing
