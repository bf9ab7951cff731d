#pragma once
// The base of the panels docked beside the map, the placement of windows kept in the settings, and the
// about box.

#include <QDialog>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QTabWidget;

namespace tolvane {

// A panel the main window docks on its left or right side; its window title is the caption the dock
// shows above it.
class TSidePanel : public QWidget {
    Q_OBJECT
public:
    explicit TSidePanel(QWidget* parent = nullptr);
    ~TSidePanel() override;

    // Refreshes the panel from the client's cache.
    virtual void UpdateView();
};

// The names the settings give the window states.
inline constexpr const char* WindowStateNames[] = {"wsNormal", "wsMinimized", "wsMaximized", "wsFullScreen"};

// The window's position, size and state under "<object name>.<value>" in the program's settings.
void SaveFormPlacement(QWidget& form);
// Applies what SaveFormPlacement stored; a window with nothing stored keeps its placement. A window
// closed while minimized comes back as a normal window.
void RestoreFormPlacement(QWidget& form);

// For a dialog with pages: Ctrl+Tab and Ctrl+Shift+Tab turn the pages wherever the focus is. True when
// the key was such a switch (and taken), false when the dialog handles it itself.
bool SwitchPagesByControlTab(QTabWidget& pages, QKeyEvent& event);

class TFormAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* parent = nullptr);
    ~TFormAbout() override;

    QLabel* ClientVersion = nullptr;
    QLabel* ServerVersion = nullptr;

    void CloseForm();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* image1_ = nullptr;
    QLabel* image2_ = nullptr;
};

} // namespace tolvane
