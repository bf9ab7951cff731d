#pragma once
// The frame at the top of the play panel: connected and unconnected towns or the race number on
// seven-segment counters, and the next race's terminals with the menus that choose them.

#include "model/TLTypes.h"

#include <QFrame>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QToolButton;

namespace tolvane {

class TTolvaneClient;

// The family of the seven-segment digits (the program's "DSEG7" font).
inline constexpr const char* SevenSegmentFamily = "DSEG7 Modern";
// The font of the counters and their dim background digits.
QFont SevenSegmentFont(int pointSize);
// The colour of the dim digits behind a counter on a background ($BBGGRR): each part scaled to 28000/32768.
uint32_t DimColor(uint32_t color);
// Sets the text colour of a label ($BBGGRR).
void SetLabelColor(QLabel* label, uint32_t color);
// A seven-segment label of the frames' counters.
QLabel* SevenSegmentLabel(const char* name, const char* text, int pointSize, QWidget* parent);
// A square picture of the style's icons with a hint.
QLabel* StylePicture(const char* name, int standardPixmap, const char* hint, int size, QWidget* parent);
// Widgets shown in one place, the later ones over the earlier (a counter over its dim "88").
QWidget* StackWidgets(std::initializer_list<QWidget*> widgets, QWidget* parent);

// The tag of a terminal menu item: 0 random, -1 the previous destination, number + 256 x tile for a town,
// number + 128 for a special destination (wide enough for any tile id).
int64_t TerminalTag(const TTerminal& terminal);
// The terminal a tag above 0 stands for; none for the others.
TTerminal TerminalFromTag(int64_t tag);

class TTownInfoFrame : public QFrame {
    Q_OBJECT
public:
    // A press on the icon of the menu that has just closed, within this time, only closes it.
    static constexpr uint64_t kReopenGuardMs = 100;

    explicit TTownInfoFrame(TTolvaneClient& client, QWidget* parent = nullptr);
    ~TTownInfoFrame() override;

    // Milliseconds of a steady clock; tests move it by hand.
    std::function<uint64_t()> TickCount;
    // Shows the menu at a screen position and returns when it is closed; the default runs it modally.
    std::function<void(QMenu& menu, const QPoint& position)> PopupMenu;

    void DropDownMenu(QToolButton* button, QMenu* menu);
    void FrameResize();
    // As narrow as the digits beside icons no larger than the digits are high: the icons follow the
    // frame's width, so their size of the moment must not hold the frame (and the panel) wide.
    QSize minimumSizeHint() const override;
    void TerminalIconClick(QToolButton* sender);
    // Whether a left press on the icon goes on to a click: not when it closes the menu just shown.
    bool TerminalIconMouseDown(QToolButton* sender);
    void CloseTerminalMenu();
    void ChangeTerminal(QAction* sender);

    // The icon's Tag: 1 while its menu is the one shown.
    static int IconTag(const QToolButton* icon);

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* ConnectedCount = nullptr;
    QWidget* StageIcon = nullptr;
    QLabel* BuildingStageIcon = nullptr;
    QLabel* OperatingStageIcon = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* UnconnectedCount = nullptr;
    QLabel* TripNumber = nullptr;
    QWidget* StartTerminal = nullptr;
    QToolButton* StartTerminalIcon = nullptr;
    QLabel* StartTerminalNumber = nullptr;
    QLabel* StartTerminalTown = nullptr;
    QWidget* EndTerminal = nullptr;
    QToolButton* EndTerminalIcon = nullptr;
    QLabel* EndTerminalNumber = nullptr;
    QLabel* EndTerminalTown = nullptr;
    QMenu* TerminalsMenu = nullptr;

    uint64_t FMenuClosedAt = 0;
    QToolButton* FMenuButton = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* AddTerminalItem(const std::string& caption, int64_t tag, bool checked);
    static void SetIconTag(QToolButton* icon, int tag);
    uint64_t Now() const;

    TTolvaneClient& client_;
    QWidget* counters_ = nullptr;
    // The width of the row of counters without its squares.
    int CountersWithoutSquares() const;
};

} // namespace tolvane
