#pragma once
// Dialogs and frames over the client with a fake transport: private settings and data folders, and the
// user's keys and clicks sent as events.

#include "client/net/tests/ClientTestSupport.h"
#include "client/ui/tests/StandaloneWindowsSupport.h"

#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include <string>

namespace tolvane::testing {

// Replaces the text of a spin box or line edit the way typing does.
inline void TypeText(QWidget* field, const QString& text) {
    QLineEdit* edit = qobject_cast<QLineEdit*>(field);
    if (edit == nullptr) edit = field->findChild<QLineEdit*>();
    edit->selectAll();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
    }
}

inline void PressKey(QWidget* widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

inline void DoubleClick(QWidget* widget) {
    const QPointF at(2, 2);
    QMouseEvent click(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &click);
}

class TDialogTest : public TClientTest {
protected:
    TDialogTest() {
        WindowsApplication();
        environment_.Set("XDG_DATA_HOME", settings.Folder() + "/data");
    }

    // Commands sent whose text begins with the prefix.
    std::vector<std::string> SentStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& line : sent)
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }

private:
    TEnvironment environment_;
};

} // namespace tolvane::testing
