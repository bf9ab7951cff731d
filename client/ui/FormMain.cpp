// The main window's construction, layout, side panels, toasts, settings and communication log.

#include "client/ui/FormMain.h"
#include "client/ui/MainWindowRules.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Plugin.h"
#include "client/mapview/MapControl.h"
#include "client/mapview/MapEditor.h"
#include "client/mapview/MapObjects.h"
#include "client/mapview/MapRenderer.h"
#include "client/mapview/TLFonts.h"
#include "client/net/ExceptionReport.h"
#include "client/ui/Application.h"
#include "client/ui/BBCode.h"
#include "client/ui/ChatPanel.h"
#include "client/ui/CommunicationLog.h"
#include "client/ui/ConnectPanel.h"
#include "client/ui/GameInfoWindow.h"
#include "client/ui/GamePlayPanel.h"
#include "client/ui/GameSessionsPanel.h"
#include "client/ui/ModifyPlayerDialog.h"
#include "client/ui/NewGameDialog.h"
#include "client/ui/ProgramOptions.h"
#include "client/ui/SessionOptions.h"
#include "client/ui/StageBanner.h"
#include "client/ui/TownNumberEditor.h"
#include "settings/AppSettings.h"
#include "settings/VersionInfo.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <iostream>

namespace tolvane {

namespace {

// The colour number holds red in its lowest byte, then green, then blue: 0xFF8000 gives red 0,
// green 128 and blue 255. Bits above the lowest 24 are ignored, and the result is opaque.
QColor ToQColor(uint32_t color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

// The reverse of ToQColor: red 1, green 2, blue 3 becomes 0x030201. The alpha part has no place in
// the number and is lost.
uint32_t FromQColor(const QColor& color) {
    return static_cast<uint32_t>(color.red()) | (static_cast<uint32_t>(color.green()) << 8) |
           (static_cast<uint32_t>(color.blue()) << 16);
}

// A child widget does not fill its own background by default, so the palette colour would stay
// without effect unless filling is switched on too. The palette is changed as a copy of the
// widget's own, which keeps its other roles.
void SetBackground(QWidget* widget, uint32_t color) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    widget->setPalette(palette);
}

// Lies over a side while a panel is dragged, so that the drop lands on the side and not on one of the
// controls of the panel that stands there (text fields take dropped text).
class TDockZone : public QWidget {
public:
    // The zone starts hidden; StartSidePanelDrag shows it for the length of a drag. It knows
    // nothing of sides itself: accepts tells whether the running drag may land here, and dropped
    // reports that it did.
    TDockZone(QWidget* parent, std::function<bool()> accepts, std::function<void()> dropped)
        : QWidget(parent), accepts_(std::move(accepts)), dropped_(std::move(dropped)) {
        setAcceptDrops(true);
        setAutoFillBackground(true);
        QPalette shade = palette();
        QColor colour = shade.color(QPalette::Highlight);
        // About a third of full opacity (80 of 255), so the panel below still shows through the
        // shade.
        colour.setAlpha(80);
        shade.setColor(QPalette::Window, colour);
        setPalette(shade);
        hide();
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { Answer(*event); }
    void dragMoveEvent(QDragMoveEvent* event) override { Answer(*event); }
    void dropEvent(QDropEvent* event) override {
        if (Answer(*event)) dropped_();
    }

private:
    // Only a drag of this window's own caption: another program's drag of the same type is no panel.
    bool Answer(QDropEvent& event) {
        const bool ours = event.mimeData()->hasFormat(SidePanelMimeType) && accepts_();
        if (ours)
            event.acceptProposedAction();
        else
            event.ignore();
        return ours;
    }

    std::function<bool()> accepts_;
    std::function<void()> dropped_;
};

} // namespace

// ---- event queue in the Qt loop ----------------------------------------------------------------------

TQtEventPump::TQtEventPump(TEventQueue& queue, QObject* parent) : QObject(parent), queue_(queue) {
    // Whichever thread posts, the queued call runs in the thread this object lives in, and it runs
    // from the event loop, not inside the post. The wait of 0 milliseconds keeps the window from
    // blocking when the queue has nothing to handle.
    queue_.SetOnEventPosted([this] {
        // Queued calls with this object as context are dropped once it is gone.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The catch has to sit inside the queued call: an exception that left it would
                // unwind through the toolkit's event loop, which does not support that.
                try {
                    queue_.ProcessEvents(std::chrono::milliseconds(0));
                } catch (const std::exception& e) {
                    // A reply or notification handler that throws is reported like any other event
                    // handler; the events queued after it run with the next call.
                    if (!TApplication::Report(this, e)) std::fprintf(stderr, "%s\n", e.what());
                }
            },
            Qt::QueuedConnection);
    });
}

// The hook holds a pointer to this object, so it is taken out of the queue before the object goes;
// a later post would otherwise call into freed memory. The queue is held by reference and must
// outlive the pump.
TQtEventPump::~TQtEventPump() {
    queue_.SetOnEventPosted(nullptr);
}

// ---- creation ----------------------------------------------------------------------------------------

TFormMain::TFormMain(TTolvaneClient& client, QWidget* parent) : QMainWindow(parent), client_(client) {
    setObjectName("FormMain");
    // The pages open in the desktop's browser; a machine without one says so rather than doing nothing: in
    // a box naming the page when the player asked for it, in a plain passing note when the first start
    // opened it unasked, over a new player's first view.
    OpenHelpPage = [this](const std::string& page) {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page)))) return;
        if (quietHelp_)
            ShowToastMessage(TTolvaneClient::kToastInfo, "No web browser was found to show the help pages.");
        else if (ShowError)
            ShowError("Help", Format("No program was found to show the help page %0:s.", {page}));
    };
    // The boxes show names and messages from the server and other players: never as markup.
    AskYesNo = [this](const std::string& caption, const std::string& text) {
        QMessageBox box(QMessageBox::Question, QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        question_ = &box;
        // Closing the box in another way than by its Yes button counts as No, so a caller acts
        // only on an explicit consent.
        return box.exec() == QMessageBox::Yes;
    };
    ShowError = [this](const std::string& caption, const std::string& text) {
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    // Cancelling gives nullopt, while confirming an empty field gives an empty string; callers can
    // tell the two apart.
    AskText = [this](const std::string& caption, const std::string& prompt,
                     const std::string& text) -> std::optional<std::string> {
        bool ok = false;
        const QString answer =
            QInputDialog::getText(this, QString::fromStdString(caption), QString::fromStdString(prompt),
                                  QLineEdit::Normal, QString::fromStdString(text), &ok);
        if (!ok) return std::nullopt;
        return answer.toStdString();
    };
    // An empty string means that no file was chosen. A name typed without an extension gets the
    // default one, so "map" comes back as "map.png". The dialog keeps its question before an
    // existing file is overwritten.
    AskExportFileName = [this]() -> std::string {
        QFileDialog dialog(this);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("png");
        dialog.setNameFilter("Portable network graphics (*.png)");
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
        return dialog.selectedFiles().first().toStdString();
    };
    InstallDefaultHooks();
    FormCreate();
}

TFormMain::~TFormMain() {
    // The client outlives the window: nothing of it may call back into a destroyed window.
    for (TTolvaneClient::TNotify* notify :
         {&client_.OnConnecting, &client_.OnSocketConnected, &client_.OnDisconnected, &client_.OnUpdateView,
          &client_.OnCommunicationStart, &client_.OnCommunicationIdle, &client_.OnAssertionQuery,
          &client_.OnAssertionDone})
        *notify = nullptr;
    client_.OnCommandSent = nullptr;
    client_.OnReplyReceived = nullptr;
    client_.OnReady = nullptr;
    client_.OnFinishTurnQuery = nullptr;
    client_.OnChatMessage = nullptr;
    client_.OnToastMessage = nullptr;
    client_.OnToastWithdrawn = nullptr;
    client_.OnErrorDialog = nullptr;
    for (TGameEvent* event : {&client_.OnSessionAdd,
                              &client_.OnSessionRemove,
                              &client_.OnSessionChange,
                              &client_.OnMapChange,
                              &client_.OnActiveSessionChange,
                              &client_.OnSessionRunningChange,
                              &client_.OnGameStageChange,
                              &client_.OnSessionConnectionChange,
                              &client_.OnControlledPlayerChange,
                              &client_.OnPlayerChange,
                              &client_.OnPlayerConnectionChange,
                              &client_.OnPlayerActionsChange,
                              &client_.OnTracksChange,
                              &client_.OnItineraryChange,
                              &client_.OnPlannedItineraryChange,
                              &client_.OnTileSelectionChange,
                              &client_.OnTrainPositionChange,
                              &client_.OnStopBuilding,
                              &client_.OnStopItinerary,
                              &client_.OnStopMoveTrain,
                              &client_.OnStartBuilding,
                              &client_.OnStartItinerary,
                              &client_.OnStartMoveTrain,
                              &client_.OnChatMessageDraftChange})
        *event = nullptr;
    // The renderer goes before the map objects, because its OnRender calls
    // FMapObjects->DrawLayers. These objects are released here rather than left to the members'
    // own clean-up, so their order is fixed, and the child widgets they were built on, such as
    // FMapControl and toastChat_, still exist at this point.
    FMapRenderer.reset();
    FMapObjects.reset();
    FMapEditor.reset();
    toastChatText_.reset();
    FFonts.reset();
    FSettings.reset();
}

// The order matters: the map objects need the FMapControl that CreateWidgets makes, and FSettings
// comes last, so nothing that runs during creation may read or write a setting. The splitter's
// handler, which does write one, is connected earlier but runs only once a handle is moved. The
// renderer is not made here but in FormShow.
void TFormMain::FormCreate() {
    const QString product = QString::fromStdString(GetProductName());
    setWindowTitle(product);
    setMinimumSize(640, 480);
    CreateWidgets();
    CreateActions();
    CreateMenus();
    FMapObjects = std::make_unique<TMapObjects>(
        &client_, FMapControl, TMapObjectsSettings{[this] { return client_.GetMapExteriorIntensity(); }});
    client_.RegisterReplyHandlers();
    AssignNotifications();
    FFonts = std::make_unique<TTLFonts>();
    // Each font has its own try block: one that fails to load is reported on stderr, the other is
    // still loaded, and the window opens either way.
    for (const char* font : {"DSEG7", "FRUTIGER"}) {
        try {
            FFonts->LoadFont(font);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    FSettings = std::make_unique<TAppSettings>();
}

void TFormMain::CreateWidgets() {
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("MainSplitter");
    // Dragging a handle stops at a panel's minimum width. If it could squeeze a panel to nothing,
    // the side would look closed while docked_ still held its panel; closing goes through
    // HideSidePanel instead.
    splitter_->setChildrenCollapsible(false);
    setCentralWidget(splitter_);

    const char* sideNames[2][4] = {
        {"LeftPanel", "DividerSidePanelLeft", "LeftSidePanelContainer", "LeftDropZone"},
        {"RightPanel", "DividerSidePanelRight", "RightSidePanelContainer", "RightDropZone"}};
    // The arrays count the sides from 0, the rest of the window counts them from 1, so index 0 is
    // side 1 (left) and index 1 is side 2 (right). The panel is made without a parent here and
    // gets the splitter as its owner when it is added further down.
    auto makeSide = [&](int i) {
        auto* panel = new QWidget;
        panel->setObjectName(sideNames[i][0]);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        sideDividers_[i] = new QLabel(panel);
        sideDividers_[i]->setObjectName(sideNames[i][1]);
        QFont bold = sideDividers_[i]->font();
        bold.setBold(true);
        sideDividers_[i]->setFont(bold);
        sideDividers_[i]->setFrameShape(QFrame::StyledPanel);
        // A panel is dragged to the other side by its caption.
        sideDividers_[i]->installEventFilter(this);
        layout->addWidget(sideDividers_[i]);
        sideContainers_[i] = new QWidget(panel);
        sideContainers_[i]->setObjectName(sideNames[i][2]);
        auto* container = new QVBoxLayout(sideContainers_[i]);
        container->setContentsMargins(12, 12, 12, 12);
        layout->addWidget(sideContainers_[i], 1);
        panel->setVisible(false);
        sidePanels_[i] = panel;
        // A starting value: PlaceSidePanel replaces it with the stored width as soon as a panel is
        // docked here.
        sideWidths_[i] = 170;
        const int32_t side = i + 1;
        // The zone of side 2 accepts while dragSide_ is 1, and the zone of side 1 while it is 2. A
        // drop merely notes the side; the panel is moved by StartSidePanelDrag once the drag has
        // ended. The zone must exist before the event filter is installed on the panel, because
        // eventFilter resizes the zone when the panel changes size.
        dropZones_[i] = new TDockZone(
            panel, [this, side] { return dragSide_ != 0 && dragSide_ != side; },
            [this, side] { dropSide_ = side; });
        dropZones_[i]->setObjectName(sideNames[i][3]);
        panel->installEventFilter(this); // the drop zone follows the side's size
    };
    makeSide(0);
    makeSide(1);

    gamePanel_ = new QWidget;
    gamePanel_->setObjectName("GamePanel");
    SetGamePanelColor(EmptyPanelColor);
    auto* grid = new QGridLayout(gamePanel_);
    grid->setContentsMargins(0, 0, 0, 0);
    // The map, the logo and the wait panel share the one cell of the grid and lie over each other,
    // so what the player sees depends on which of them is visible.
    FMapControl = new TMapControl(gamePanel_);
    FMapControl->setObjectName("MapControl");
    // The map editor's single-key commands act while the map has the focus.
    FMapControl->setFocusPolicy(Qt::StrongFocus);
    FMapControl->setVisible(false);
    grid->addWidget(FMapControl, 0, 0);
    logo_ = new QLabel(gamePanel_);
    logo_->setObjectName("Logo");
    logo_->setAlignment(Qt::AlignCenter);
    const QPixmap logo(QString::fromStdString(ProgramFolder()) + "/data/client/images/logo.png");
    if (!logo.isNull()) logo_->setPixmap(logo);
    // With the policy Ignored the picture's size has no say in the layout: a large logo neither
    // widens the window nor keeps it from being made smaller.
    logo_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    grid->addWidget(logo_, 0, 0);
    waitPanel_ = new QWidget(gamePanel_);
    waitPanel_->setObjectName("WaitForInitializationPanel");
    auto* waitLayout = new QVBoxLayout(waitPanel_);
    waitLayout->setContentsMargins(24, 0, 24, 0);
    auto* progress = new QProgressBar(waitPanel_);
    progress->setObjectName("ProgressBar1");
    progress->setRange(0, 0); // a marquee
    waitLayout->addWidget(progress);
    auto* waitLabel = new QLabel("Please wait while some basic data are being loaded...", waitPanel_);
    waitLabel->setObjectName("Label1");
    waitLayout->addWidget(waitLabel);
    waitPanel_->setVisible(false);
    grid->addWidget(waitPanel_, 0, 0, Qt::AlignCenter);
    // The toast is a child of the game panel but has no cell in its grid, so no layout places it.
    // PlaceToast sets its geometry and has to run again when the window's size changes.
    toast_ = new QFrame(gamePanel_);
    toast_->setObjectName("ToastMessage");
    toast_->setAutoFillBackground(true);
    auto* toastLayout = new QVBoxLayout(toast_);
    toastText_ = new QLabel(toast_);
    toastText_->setObjectName("ToastMessageText");
    // Chat and server messages are shown as sent: markup in them would load pictures by path.
    toastText_->setTextFormat(Qt::PlainText);
    toastText_->setAlignment(Qt::AlignCenter);
    toastText_->setWordWrap(true);
    toastLayout->addWidget(toastText_);
    // A chat message shows as the chat panel shows it: its markup drawn, the sender's name as it stands.
    toastChat_ = new QWidget(toast_);
    toastChat_->setObjectName("ToastMessageChat");
    toastChat_->installEventFilter(this);
    toastChat_->setVisible(false);
    toastLayout->addWidget(toastChat_);
    // The chat text is measured and drawn on toastChat_, which has no paint code of its own;
    // eventFilter catches its paint event and calls Paint on this object. It therefore must not
    // outlive the widget.
    toastChatText_ = std::make_unique<TBBCode>(toastChat_);
    toast_->setVisible(false);

    logPanel_ = new QWidget;
    logPanel_->setObjectName("LogPanel");
    auto* logLayout = new QVBoxLayout(logPanel_);
    logLayout->setContentsMargins(0, 0, 0, 0);
    communicationLog_ = CreateCommunicationLog(logPanel_);
    logLayout->addWidget(communicationLog_);
    logPanel_->setVisible(false);

    // The order left side, game, right side, log is relied on elsewhere: LayoutSplitter passes its
    // sizes in this order, and the splitterMoved handler tells the handles apart by it. The
    // stretch factor set for index 1 gives width gained by the window to the game panel.
    splitter_->addWidget(sidePanels_[0]);
    splitter_->addWidget(gamePanel_);
    splitter_->addWidget(sidePanels_[1]);
    splitter_->addWidget(logPanel_);
    splitter_->setStretchFactor(1, 1);
    connect(splitter_, &QSplitter::splitterMoved, this, [this](int, int index) {
        // Handle n lies to the left of widget n: 1 borders the left side, 2 the right side, 3 the
        // log. A side keeps at most half the window: in a window 1000 wide, a left side pulled to
        // 600 is stored as 500, and LayoutSplitter moves it back. The log's width goes to the
        // settings at once, a side's width when the side is closed or its panel moves away.
        const int32_t half = static_cast<int32_t>(RoundHalfEven(width() / 2.0));
        if (index == 1) {
            sideWidths_[0] = std::min(sidePanels_[0]->width(), half);
            LayoutSplitter();
        } else if (index == 2) {
            sideWidths_[1] = std::min(sidePanels_[1]->width(), half);
            LayoutSplitter();
        } else if (index == 3) {
            logWidth_ = logPanel_->width();
            FSettings->WriteInteger("CommunicationLogWidth", logWidth_);
        }
    });

    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar1");
    auto* indicator = new QWidget(bar);
    auto* indicatorLayout = new QHBoxLayout(indicator);
    indicatorLayout->setContentsMargins(2, 0, 2, 0);
    connectionStatusIcon_ = new QWidget(indicator);
    connectionStatusIcon_->setObjectName("ConnectionStatusIcon");
    // The square is 60 percent of the status bar's height, so a bar 20 pixels high gets an icon of
    // 12 by 12. SetConnectionStatus needs the fixed size to round the square into a circle.
    const int side = static_cast<int>(RoundHalfEven(bar->sizeHint().height() * 0.6));
    connectionStatusIcon_->setFixedSize(side, side);
    indicatorLayout->addWidget(connectionStatusIcon_);
    connectionStatusLabel_ = new QLabel("Disconnected", indicator);
    connectionStatusLabel_->setObjectName("ConnectionStatusLabel");
    connectionStatusLabel_->setTextFormat(Qt::PlainText);
    indicatorLayout->addWidget(connectionStatusLabel_);
    statusPanels_[0] = connectionStatusLabel_;
    bar->addWidget(indicator);
    const int widths[5] = {50, 80, 50, 300, 400};
    for (int i = 1; i < 5; ++i) {
        statusPanels_[static_cast<size_t>(i)] = new QLabel(bar);
        // Tile names come from the server's map.
        statusPanels_[static_cast<size_t>(i)]->setTextFormat(Qt::PlainText);
        statusPanels_[static_cast<size_t>(i)]->setMinimumWidth(widths[i]);
        bar->addWidget(statusPanels_[static_cast<size_t>(i)]);
    }
    SetConnectionStatus(DisconnectedColor, "Disconnected");

    // The timers are given their intervals and handlers here but are not started; each waits until
    // something else in the window starts it.
    sessionStartingTimer_ = new QTimer(this);
    sessionStartingTimer_->setObjectName("SessionStartingTimer");
    sessionStartingTimer_->setInterval(250);
    connect(sessionStartingTimer_, &QTimer::timeout, this, [this] { SessionStartingTimerTimer(); });
    infrastructureHighlightingTimer_ = new QTimer(this);
    infrastructureHighlightingTimer_->setObjectName("InfrastructureHighlightingTimer");
    infrastructureHighlightingTimer_->setInterval(500);
    connect(infrastructureHighlightingTimer_, &QTimer::timeout, this,
            [this] { InfrastructureHighlightingTimerTimer(); });
    hideToastTimer_ = new QTimer(this);
    hideToastTimer_->setObjectName("HideToastTimer");
    hideToastTimer_->setInterval(5000);
    connect(hideToastTimer_, &QTimer::timeout, this, [this] { toast_->setVisible(false); });
    recentTracksTimer_ = new QTimer(this);
    recentTracksTimer_->setObjectName("RecentTracksTimer");
    recentTracksTimer_->setInterval(200);
    connect(recentTracksTimer_, &QTimer::timeout, this, [this] { RecentTracksTimerTimer(); });
}

// Half the icon's width as border radius turns the square into a circle: 12 pixels wide gives a
// radius of 6. The icon must have its fixed size before the first call, or the radius would come
// from another width. The colour is also kept as a number, since it cannot be read back easily
// from the style sheet.
void TFormMain::SetConnectionStatus(uint32_t color, const std::string& text) {
    connectionStatusColor_ = color;
    const int radius = connectionStatusIcon_->width() / 2;
    connectionStatusIcon_->setStyleSheet(QString("background-color: %1; border: 1px solid black; "
                                                 "border-radius: %2px;")
                                             .arg(ToQColor(color).name())
                                             .arg(radius));
    connectionStatusLabel_->setText(QString::fromStdString(text));
}

void TFormMain::SetGamePanelColor(uint32_t color) {
    gamePanelColor_ = color;
    SetBackground(gamePanel_, color);
}

// ---- show, hide, close, resize -----------------------------------------------------------------------

void TFormMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored, and must not set the window up again. FMapRenderer doubles as the mark that
    // FormShow has run: FormShow creates it and FormHide releases it.
    if (!event->spontaneous() && !FMapRenderer) FormShow();
}

void TFormMain::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // The counterpart of showEvent: minimising leaves the renderer and the side panels alone,
    // while a real hide of a window that was set up takes them down.
    if (!event->spontaneous() && FMapRenderer) FormHide();
}

// The connection is closed and the known servers are saved before the event is accepted. The
// toolkit then hides the window, and hideEvent does the rest through FormHide.
void TFormMain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TFormMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

// Sets the window up for being seen. The renderer is made first, as MapChanged at the end may need
// it, and the host, port, login and known servers are in the client before the connect panel is
// built from it. After a hide, the next show runs all of this anew.
void TFormMain::FormShow() {
    TMapRendererSettings settings;
    settings.GetRotateMap = [this] { return client_.GetRotateMap(); };
    settings.GetShowCoordinates = [this] { return client_.GetShowCoordinates(); };
    FMapRenderer = std::make_unique<TMapRenderer>(FMapControl, &client_, settings);
    FMapRenderer->CreateScrollBars(1, true);
    FMapRenderer->CreateScrollBars(0, true);
    FMapRenderer->OnMapMouseMove = [this](TMapControl*) { MapMouseMove(); };
    FMapRenderer->OnRender = [this](TMapRenderer* sender) { FMapObjects->DrawLayers(sender); };
    FMapRenderer->OnMapClick = [this](TMapBase*, TPoint point) { MapClick(point); };

    RestoreFormPlacement(*this);
    client_.SetHost(FSettings->ReadStringDefault("LastServer", "localhost"));
    // A number outside 0 to 65535 becomes 0 instead of being cut down to 16 bits, which would turn
    // 70000 into the unrelated port 4464.
    const int32_t port = FSettings->ReadIntegerDefault("LastPort", 0);
    client_.SetPort(port >= 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0);
    client_.SetLogin(FSettings->ReadStringDefault("Login", ""));
    LoadKnownServers();
    if (!client_.IsConnected()) ShowSidePanel(spConnectToServer, 1);
    if (FSettings->ReadBoolDefault("FirstUse", true)) {
        // While the flag is set, OpenHelpPage reports a missing browser as a toast and not as a
        // box the player has to close. FirstUse is written as false afterwards, so later starts
        // skip this page.
        quietHelp_ = true;
        ActionHelpHelpExecute(Action("ActionHelpFirstSteps"));
        quietHelp_ = false;
        FSettings->WriteBool("FirstUse", false);
    }
    // The map's scroll bars and pending map wait for the control's first frame.
    if (!client_.GetActiveMapName().empty()) MapChanged(client_.GetActiveSessionID());
}

// The renderer goes first, which also marks the window as hidden for showEvent. Closing the sides
// stores their widths; that works although the window itself is no longer visible, because
// HideSidePanel asks isVisibleTo(this) and not isVisible().
void TFormMain::FormHide() {
    FMapRenderer.reset();
    HideSidePanel(1);
    HideSidePanel(2);
    SaveFormPlacement(*this);
}

void TFormMain::FormClose() {
    ActionFileDisconnectExecute();
    SaveKnownServers();
}

void TFormMain::FormResize() {
    const int32_t half = static_cast<int32_t>(RoundHalfEven(width() / 2.0));
    sideWidths_[0] = std::min(sideWidths_[0], half);
    LayoutSplitter();
    PlaceToast();
}

void TFormMain::LayoutSplitter() {
    if (!splitter_) return;
    // The widths come from the settings file: whatever it holds, they stay within a widget's range.
    const auto part = [this](const QWidget* panel, int32_t stored) {
        return panel->isVisibleTo(this) ? std::clamp<int32_t>(stored, 0, QWIDGETSIZE_MAX) : 0;
    };
    // A part that is not shown takes 0, whatever width is stored for it, so its stored width
    // survives until it is shown again.
    const int left = part(sidePanels_[0], sideWidths_[0]);
    const int right = part(sidePanels_[1], sideWidths_[1]);
    const int log = part(logPanel_, logWidth_);
    // The game panel gets what is left: 1000 wide with 200 at the left, 170 at the right and no
    // log leaves it 630. With 600 and 500 stored, the total rises to 1101 so that the game panel
    // still gets 1 and no size is negative; the splitter then scales the sizes to its real width.
    const int total = std::max(width(), left + right + log + 1);
    splitter_->setSizes({left, total - left - right - log, right, log});
}

// ---- settings ----------------------------------------------------------------------------------------

void TFormMain::LoadKnownServers() {
    ReadKnownServers(client_, FSettings->ReadStrings("KnownServers"));
}

void TFormMain::SaveKnownServers() {
    FSettings->WriteStrings("KnownServers", KnownServerLines(client_));
}

// The context number becomes part of the file name: 12 leads to "tolvane_12.htm" in the program's
// help folder. Whether the file exists is not checked here.
std::string TFormMain::HelpPagePath(int32_t context) {
    return Format("%0:s/data/client/help/tolvane_%1:d.htm", {ProgramFolder(), context});
}

// ---- side panels -------------------------------------------------------------------------------------

TSidePanel* TFormMain::GetSidePanel(int32_t side) const {
    // Null for a side that is not 1 or 2, for a hidden side, and for a side that is shown without
    // a panel, as happens while a drag reveals an empty one. Callers can pass 0 from FindSidePanel
    // without a check of their own.
    if (side < 1 || side > 2) return nullptr;
    const size_t i = static_cast<size_t>(side - 1);
    return sidePanels_[i]->isVisibleTo(this) ? docked_[i].data() : nullptr;
}

TPanelKind TFormMain::GetSidePanelKind(int32_t side) const {
    return GetSidePanel(side) ? dockedKinds_[static_cast<size_t>(side - 1)] : spNone;
}

int32_t TFormMain::GetSidePanelWidth(int32_t side) const {
    return side == 1 || side == 2 ? sideWidths_[static_cast<size_t>(side - 1)] : 0;
}

// Looks first where the kind usually stands, the right for the chat and the left for other kinds,
// then at the opposite side: 3 - 2 is 1 and 3 - 1 is 2. A result of 0 means not shown. spNone is
// turned away first, because an empty side reports that kind and would match.
int32_t TFormMain::FindSidePanel(TPanelKind kind) const {
    if (kind == spNone) return 0;
    const int32_t usual = kind == spChat ? 2 : 1;
    for (const int32_t side : {usual, 3 - usual})
        if (GetSidePanelKind(side) == kind) return side;
    return 0;
}

// The default, worked out from the window's width, is used when the settings hold no width for
// this side. A stored value takes the same way through SidePanelWidth, since it may date from a
// window of another size.
int32_t TFormMain::StoredSidePanelWidth(int32_t side) {
    const char* setting = side == 1 ? "SidePanelSizeLeft" : "SidePanelSizeRight";
    const int32_t windowWidth = LayoutWidth();
    return SidePanelWidth(FSettings->ReadIntegerDefault(setting, DefaultSidePanelWidth(windowWidth)),
                          windowWidth);
}

// A window that has just been set to maximised may still report its former width until the window
// system has resized it. Taking the larger of the two gives 1920 on a screen with 1920 available,
// even while width() still says 640, so a panel's width is worked out for the size the window is
// about to have.
int32_t TFormMain::LayoutWidth() const {
    const QScreen* display = screen();
    if ((windowState() & Qt::WindowMaximized) == 0 || display == nullptr) return width();
    return std::max(width(), display->availableGeometry().width());
}

// Docks a panel at a side that must be empty: docked_ is overwritten, and a panel already there
// would lose its record. Both callers close the side beforehand. The width comes from the settings
// of the new side, so a panel that moves does not bring its old width along.
void TFormMain::PlaceSidePanel(int32_t side, TSidePanel* panel, TPanelKind kind) {
    const size_t i = static_cast<size_t>(side - 1);
    panel->setParent(sideContainers_[i]);
    sideContainers_[i]->layout()->addWidget(panel);
    // setParent hides a widget, so a panel that came from the other side would stay invisible
    // without this call.
    panel->show();
    docked_[i] = panel;
    dockedKinds_[i] = kind;
    sidePanels_[i]->setVisible(true);
    sideWidths_[i] = StoredSidePanelWidth(side);
    sideDividers_[i]->setText(panel->windowTitle());
    if (IsDockableByDragging(kind))
        sideDividers_[i]->setCursor(Qt::OpenHandCursor);
    else
        sideDividers_[i]->unsetCursor();
    SetEnabled("ActionViewHidePanel", true);
    LayoutSplitter();
}

void TFormMain::LayoutRefreshedPanel(QWidget& panel) {
    // The side was sized for the panel as built. Each layout between the panel and the splitter would pass
    // the refreshed panel's size on to the next only a turn of the event loop later, the player seeing the
    // old width meanwhile: they take it now, and the splitter with them.
    for (QWidget* level = &panel; level && level != splitter_; level = level->parentWidget())
        if (QLayout* layout = level->layout()) layout->activate();
    LayoutSplitter();
}

// Gives the docked panel, or null when the side is not 1 or 2, when no panel can be made for the
// kind, or when the panel closed itself during its first update. A panel already at the side is
// closed first, even one of the same kind, so in the later two cases the side ends up empty.
TSidePanel* TFormMain::ShowSidePanel(TPanelKind kind, int32_t side) {
    if (side < 1 || side > 2) return nullptr;
    const size_t i = static_cast<size_t>(side - 1);
    if (sidePanels_[i]->isVisibleTo(this)) HideSidePanel(side);
    TSidePanel* panel = nullptr;
    if (kind == spConnectToServer)
        panel = new TPanelConnectToServer(client_, Action("ActionFileConnect"), sideContainers_[i]);
    else if (Hooks.CreateSidePanel)
        panel = Hooks.CreateSidePanel(kind, sideContainers_[i]);
    if (!panel) return nullptr;
    // A play panel whose session has gone closes itself; the dock goes with it, or it would stay an empty
    // column that keeps the next session's play panel away.
    if (auto* play = qobject_cast<TPanelGamePlay*>(panel))
        play->CloseRequest = [this, side, play] {
            // The comparison keeps a late request from closing a different panel that has taken
            // this place in the meantime.
            if (GetSidePanel(side) == play) HideSidePanel(side);
        };
    PlaceSidePanel(side, panel, kind);

    panel->UpdateView();
    // UpdateView can lead to CloseRequest and so to HideSidePanel, which clears docked_ and leaves
    // the panel to deleteLater. The pointer is still valid here but must not be handed out, and
    // the menu must not show the panel as open.
    if (docked_[i] != panel) return nullptr; // it closed itself at once
    LayoutRefreshedPanel(*panel);
    if (kind == spChat) SetChecked("ActionViewToggleChatPanel", true);
    if (kind == spGamePlay) SetChecked("ActionViewToggleGamePlayPanel", true);
    return panel;
}

// Closes a side and forgets its panel; calling it for a side that is already hidden does no harm.
// The width is stored only while the side is shown, and ShowSidePanel reads it back through
// StoredSidePanelWidth.
void TFormMain::HideSidePanel(int32_t side) {
    if (side < 1 || side > 2) return;
    const size_t i = static_cast<size_t>(side - 1);
    if (sidePanels_[i]->isVisibleTo(this))
        FSettings->WriteInteger(side == 1 ? "SidePanelSizeLeft" : "SidePanelSizeRight", sideWidths_[i]);
    // From here on GetSidePanel gives null for this side, so a CloseRequest that arrives while the
    // panel is closing does not start a second round of this method.
    sidePanels_[i]->setVisible(false);
    try {
        // Direct children only, or a panel nested inside another would be taken for a docked one.
        // The list is a copy, so taking panels out of the layout does not disturb the loop.
        for (TSidePanel* panel : sideContainers_[i]->findChildren<TSidePanel*>(Qt::FindDirectChildrenOnly)) {
            if (panel == docked_[i] && dockedKinds_[i] == spChat)
                SetChecked("ActionViewToggleChatPanel", false);
            if (panel == docked_[i] && dockedKinds_[i] == spGamePlay)
                SetChecked("ActionViewToggleGamePlayPanel", false);
            // A panel may refuse close() through its close event; hide() takes it off the screen
            // in that case as well.
            panel->close();
            panel->hide();
            sideContainers_[i]->layout()->removeWidget(panel);
            // Later: the panel may be inside one of its own handlers.
            panel->deleteLater();
        }
    } catch (const std::exception&) {
    }
    // Cleared after the loop, which compares each panel with docked_ and its kind to decide which
    // menu marks to take away.
    docked_[i] = nullptr;
    dockedKinds_[i] = spNone;
    SetEnabled("ActionViewHidePanel", false);
    LayoutSplitter();
}

// Moves the panel object itself, so what it holds is kept and nothing is built anew. False, with
// nothing changed, for an invalid or equal pair of sides, an empty side or a kind that cannot be
// dragged. Moving from 1 to 2 stores the left width and gives the panel the width stored for the
// right.
bool TFormMain::DockSidePanel(int32_t fromSide, int32_t toSide) {
    if (fromSide < 1 || fromSide > 2 || toSide < 1 || toSide > 2 || fromSide == toSide) return false;
    const size_t from = static_cast<size_t>(fromSide - 1);
    TSidePanel* panel = GetSidePanel(fromSide);
    const TPanelKind kind = dockedKinds_[from];
    if (!panel || !IsDockableByDragging(kind)) return false;
    // The old side closes as HideSidePanel closes it, except that its panel goes along.
    FSettings->WriteInteger(fromSide == 1 ? "SidePanelSizeLeft" : "SidePanelSizeRight", sideWidths_[from]);
    sideContainers_[from]->layout()->removeWidget(panel);
    docked_[from] = nullptr;
    dockedKinds_[from] = spNone;
    sidePanels_[from]->setVisible(false);
    // Before the move: closing the other side closes whatever its container holds.
    if (GetSidePanel(toSide)) HideSidePanel(toSide);
    PlaceSidePanel(toSide, panel, kind);
    panel->UpdateView();
    LayoutRefreshedPanel(*panel);
    // The mark may have been taken away when the other side was closed, so it is set again. The
    // panel is compared first because UpdateView may have made it close.
    if (kind == spChat && docked_[static_cast<size_t>(toSide - 1)] == panel)
        SetChecked("ActionViewToggleChatPanel", true);
    return true;
}

// False means that no drag was started: the side is invalid or empty, its panel cannot be dragged,
// or another drag is running. True means that a drag ran, whether or not the panel moved in the
// end.
bool TFormMain::StartSidePanelDrag(int32_t side) {
    if (side < 1 || side > 2 || dragSide_ != 0) return false;
    const size_t i = static_cast<size_t>(side - 1);
    // The drag runs an event loop of its own in which the panel can be deleted. The guarded
    // pointer turns null then, instead of pointing to freed memory. Should the side be empty as
    // well, the later comparison holds, but DockSidePanel refuses an empty side.
    const QPointer<TSidePanel> panel = GetSidePanel(side);
    if (!panel || !IsDockableByDragging(dockedKinds_[i])) return false;
    const int32_t otherSide = 3 - side;
    const size_t other = static_cast<size_t>(otherSide - 1);
    // An empty side shows while the drag runs, or there would be nowhere to drop.
    const bool reveal = !sidePanels_[other]->isVisibleTo(this);
    if (reveal) {
        sideDividers_[other]->clear();
        sideWidths_[other] = StoredSidePanelWidth(otherSide);
        sidePanels_[other]->setVisible(true);
        LayoutSplitter();
    }
    // The zone is in no layout, so it is sized by hand, and it is raised above the controls of the
    // panel that stands there.
    dropZones_[other]->setGeometry(sidePanels_[other]->rect());
    dropZones_[other]->show();
    dropZones_[other]->raise();

    auto* drag = new QDrag(sideDividers_[i]);
    auto* data = new QMimeData;
    // The receiving zone tests the format alone; which side the panel comes from is read from
    // dragSide_, not from these bytes.
    data->setData(SidePanelMimeType, QByteArray::number(side));
    drag->setMimeData(data);
    drag->setPixmap(sideDividers_[i]->grab());
    // Set before exec, because the zones ask for it while the drag runs. dropSide_ is cleared so
    // that the result of an earlier drag cannot count for this one.
    dragSide_ = side;
    dropSide_ = 0;
    // Returns only when the drag has ended, and a drop has set dropSide_ by then. The drag object
    // is not deleted here: the toolkit does that, and the mime data belongs to the drag.
    const Qt::DropAction action = drag->exec(Qt::MoveAction);
    dragSide_ = 0;
    dropZones_[other]->hide();
    // Anything may have happened while the drag ran: only the panel that was dragged moves.
    const bool docked = action == Qt::MoveAction && dropSide_ == otherSide && GetSidePanel(side) == panel &&
                        DockSidePanel(side, otherSide);
    // A side that was revealed just for the drag is hidden again, unless the panel moved there or
    // another one was docked there in the meantime.
    if (reveal && !docked && docked_[other].isNull()) {
        sidePanels_[other]->setVisible(false);
        LayoutSplitter();
    }
    return true;
}

// Tells a click on the caption from a drag. The press is remembered, and a drag starts once the
// mouse has moved far enough with the left button down. True, which stops the event, is returned
// only after a drag has run; otherwise the label handles its events as usual.
bool TFormMain::DividerEvent(int32_t side, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) dividerPress_ = mouse->position().toPoint();
        return false;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!dividerPress_ || !(mouse->buttons() & Qt::LeftButton)) return false;
        // The distance is the sum of both directions: from (10, 5) to (14, 8) it is 4 + 3 = 7,
        // which starts nothing when the start distance is 10.
        if ((mouse->position().toPoint() - *dividerPress_).manhattanLength() <
            QApplication::startDragDistance())
            return false;
        // Forgotten before the drag starts, so that further moves need a new press before they can
        // start another one.
        dividerPress_.reset();
        return StartSidePanelDrag(side);
    }
    case QEvent::MouseButtonRelease:
        dividerPress_.reset();
        return false;
    default:
        return false;
    }
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the event from the widget itself, so what is painted here is all that
    // it shows.
    if (watched == toastChat_ && event->type() == QEvent::Paint) {
        QPainter painter(toastChat_);
        toastChatText_->Paint(painter);
        return true;
    }
    for (const int32_t side : {1, 2}) {
        const size_t i = static_cast<size_t>(side - 1);
        if (watched == sideDividers_[i] && DividerEvent(side, event)) return true;
        if (watched == sidePanels_[i] && event->type() == QEvent::Resize)
            dropZones_[i]->setGeometry(sidePanels_[i]->rect());
        // The splitter widens a side whose content needs more room but never narrows it again; once the
        // content needs less, the side goes back to the width the user chose.
        if (watched == sidePanels_[i] && event->type() == QEvent::LayoutRequest &&
            sidePanels_[i]->width() > std::max(sideWidths_[i], sidePanels_[i]->minimumSizeHint().width()))
            QTimer::singleShot(0, this, [this] { LayoutSplitter(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TFormMain::IsTakingASeatElsewhere(TSessionID sessionID) const {
    // Without an open sessions panel, or with one that has no seat in hand (0), the answer is
    // false. If the seat is in session 4, asking for 4 gives false and asking for 7 gives true.
    const int32_t side = FindSidePanel(spGameSessions);
    const auto* sessions = side ? qobject_cast<const TPanelGameSessions*>(GetSidePanel(side)) : nullptr;
    return sessions && sessions->GetSeatSessionID() != 0 && sessions->GetSeatSessionID() != sessionID;
}

void TFormMain::UpdateSidePanels() {
    for (int32_t side : {1, 2})
        if (TSidePanel* panel = GetSidePanel(side)) panel->UpdateView();
}

// ---- toasts ------------------------------------------------------------------------------------------

void TFormMain::ShowToastMessage(uint8_t kind, const std::string& text) {
    // Takes the tool tip's background colour, and replaces players in the text with the help of
    // the active session before it is shown. WithdrawToastMessage has to repeat that replacement
    // to recognise the text.
    ShowToastMessage(kind, NamePlayersInText(client_, client_.GetActiveSessionID(), text),
                     FromQColor(QToolTip::palette().color(QPalette::ToolTipBase)));
}

void TFormMain::ShowToastMessage(uint8_t, const std::string& text, uint32_t color) {
    SetBackground(toast_, color);
    QPalette palette = toastText_->palette();
    // The text colour is worked out from the background, so a toast in a dark or a light colour
    // stays readable.
    palette.setColor(QPalette::WindowText, ToQColor(client_.GetContrastColor(color)));
    toastText_->setPalette(palette);
    toastText_->setText(QString::fromStdString(text));
    // The plain text and the chat view share the toast, and one of them is hidden whenever the
    // other is shown. WithdrawToastMessage relies on this: a hidden toastText_ means that a chat
    // message is up, whatever old text the label still holds.
    toastText_->setVisible(true);
    toastChat_->setVisible(false);
    ShowToast();
}

// The caller passes the same text it gave to ShowToastMessage, before players were named in it. If
// the active session or a name has changed since, the texts differ and the toast stays until its
// time is over.
void TFormMain::WithdrawToastMessage(const std::string& text) {
    // Only the toast that still tells this text goes: a later one keeps its time.
    if (!toast_->isHidden() && !toastText_->isHidden() &&
        toastText_->text() ==
            QString::fromStdString(NamePlayersInText(client_, client_.GetActiveSessionID(), text))) {
        hideToastTimer_->stop();
        toast_->setVisible(false);
    }
}

void TFormMain::ShowChatToast(const std::string& sender, const std::string& text) {
    SetBackground(toast_, ChatToastColor);
    toastText_->setVisible(false);
    toastChat_->setVisible(true);
    const QMargins margins = toast_->layout()->contentsMargins();
    // The width must be set before the text is laid out, as the line breaks and the height depend
    // on it. It is the width PlaceToast will use, less the layout's margins: a game panel of 800
    // with margins of 9 gives 800 - 48 - 18 = 734. The height of 1 is provisional until the text
    // has been measured.
    toastChat_->resize(std::max(gamePanel_->width() - 48, 50) - margins.left() - margins.right(), 1);
    toastChatText_->Clear();
    toastChatText_->Resize();
    if (!sender.empty()) {
        // The sender is added as a literal, so markup in a player's name is shown and not carried
        // out, while the message itself may contain markup. Without a sender the message stands
        // alone, with no colon before it.
        toastChatText_->AddLiteral(sender);
        toastChatText_->AddText(":", true);
    }
    toastChatText_->AddText(text, sender.empty());
    toastChat_->setFixedHeight(std::max(1, toastChatText_->Height()));
    ShowToast();
}

void TFormMain::ShowToast() {
    toast_->setVisible(true);
    PlaceToast();
    toast_->raise();
    // Starting a running timer begins its interval anew, so a toast that replaces another gets its
    // full five seconds.
    hideToastTimer_->start();
}

void TFormMain::PlaceToast() {
    if (!toast_) return;
    // Leaves 24 pixels at either side and 12 below. In a game panel of 800 by 600, a toast 40 high
    // is placed at x 24 and y 548 with a width of 752. The lower limit of 50 keeps the width
    // positive in a very narrow panel.
    const int width = std::max(gamePanel_->width() - 48, 50);
    // Wrapped text needs more height the narrower it is, so the layout is asked for the height at
    // this width. A layout without such a rule answers with a negative number, and the size hint
    // is taken instead.
    const int height = toast_->layout()->heightForWidth(width) > 0 ? toast_->layout()->heightForWidth(width)
                                                                   : toast_->sizeHint().height();
    toast_->setGeometry(24, gamePanel_->height() - 12 - height, width, height);
}

// ---- communication log -------------------------------------------------------------------------------

void TFormMain::LogCommandSent(const std::string& text) {
    AppendCommunicationLog(*communicationLog_, CommunicationLogLine(true, text));
}

void TFormMain::LogReplyReceived(const std::string& text) {
    AppendCommunicationLog(*communicationLog_, CommunicationLogLine(false, text));
}

bool TFormMain::IsCommunicationLogShown() const {
    return logPanel_->isVisibleTo(this);
}

// ---- dialogs -----------------------------------------------------------------------------------------

bool TFormMain::RunYesNo(const std::string& caption, const std::string& text) {
    // Without a function to ask with, the answer is No, so nothing that needs the player's consent
    // goes ahead.
    return AskYesNo && AskYesNo(caption, text);
}

void TFormMain::RunError(const std::string& caption, const std::string& text) {
    if (ShowError) ShowError(caption, text);
}

void TFormMain::ExceptionHandler(QObject*, const std::exception& exception) {
    // The full report goes to the standard output, flushed at once; the player sees just the
    // exception's own message.
    std::cout << ExceptionReportText(&exception) << std::endl;
    RunError("Error", exception.what());
}

// Only exceptions derived from std::exception are caught, so a handler must not throw any other
// type. After a report the call returns normally, and the caller does not learn that the handler
// failed.
void TFormMain::RunReported(QObject* sender, const std::function<void()>& handler) {
    // Caught here, not in the application: the toolkit's action and menu code is built without exception
    // support, and unwinding through it skips its clean-up.
    try {
        handler();
    } catch (const std::exception& exception) {
        ExceptionHandler(sender, exception);
    }
}

void TFormMain::ActionHelpAboutExecute() {
    TFormAbout about(this);
    std::string version = client_.GetFileVersion();
    if (!client_.GetProductVersion().empty()) version += Format(" (%0:s)", {client_.GetProductVersion()});
    std::string server = client_.GetServerVersion();
    // An empty server version is shown as "unknown", and the version name is then left out even if
    // there is one.
    if (server.empty())
        server = "unknown";
    else if (!client_.GetServerVersionName().empty())
        server += Format(" (%0:s)", {client_.GetServerVersionName()});
    about.ClientVersion->setText(QString::fromStdString(version));
    about.ServerVersion->setText(QString::fromStdString(server));
    about.setWindowTitle(QString("About %1").arg(windowTitle()));
    about.exec();
}

void TFormMain::RefreshGameInfoWindow() {
    if (gameInfoWindow_ && Hooks.UpdateGameInfoWindow) Hooks.UpdateGameInfoWindow(gameInfoWindow_);
}

void TFormMain::CloseGameInfoWindow() {
    if (gameInfoWindow_) gameInfoWindow_->close();
}

// Fills the hooks through which the window opens its dialogs and makes its panels. Those that ask
// the player for something report a cancel as nullopt, false or an empty string, and the caller
// then has to leave things as they are.
void TFormMain::InstallDefaultHooks() {
    Hooks.NewGameDialog = [this](QWidget* owner) -> std::optional<TNewGameValues> {
        TFormNewGame dialog(client_, owner);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        TNewGameValues values;
        values.GameName = dialog.GetGameName();
        values.MapName = dialog.GetMapName();
        values.ConfigureGame = dialog.GetConfigureGame();
        values.PlayerCount = dialog.GetPlayerCount();
        // Copies every slot the dialog has, not just the first PlayerCount of them; a reader of
        // the values has to go by PlayerCount.
        for (int i = 0; i < TFormNewGame::kMaxPlayers; ++i)
            values.Players[static_cast<size_t>(i)] = {dialog.GetPlayerName(i), dialog.GetPlayerColor(i),
                                                      dialog.GetControlPlayer(i)};
        return values;
    };
    // The values go in as the dialog's starting state and come back only when it is accepted;
    // after a cancel they are unchanged.
    Hooks.PlayerDialog = [](QWidget* owner, TPlayerValues& values) {
        TFormModifyPlayer dialog(owner);
        if (values.NewPlayer) dialog.setWindowTitle("Add player");
        dialog.PlayerColor = values.PlayerColor;
        dialog.PlayerName = values.PlayerName;
        dialog.ControlPlayer = values.ControlPlayer;
        dialog.ComputerPlayer = values.ComputerPlayer;
        if (dialog.exec() != QDialog::Accepted) return false;
        values.PlayerColor = dialog.PlayerColor;
        values.PlayerName = dialog.PlayerName;
        values.ControlPlayer = dialog.ControlPlayer;
        values.ComputerPlayer = dialog.ComputerPlayer;
        return true;
    };
    Hooks.SessionOptionsDialog = [this](QWidget* owner) {
        TSessionOptions::Execute(client_, owner, [this](int context) {
            // OpenHelpPage is looked up when help is asked for, so a function assigned to it later
            // is the one that runs.
            if (OpenHelpPage) OpenHelpPage(HelpPagePath(context));
        });
    };
    Hooks.ProgramOptionsDialog = [](QWidget* owner) { TProgramOptions::Execute(owner); };
    Hooks.CreateGameInfoWindow = [this](QWidget* owner) -> QWidget* {
        return TFormGameInfo::ShowFor(client_, owner);
    };
    Hooks.UpdateGameInfoWindow = [](QWidget* window) {
        if (auto* info = qobject_cast<TFormGameInfo*>(window)) info->Update();
    };
    Hooks.StageDialog = [](QWidget* owner, int32_t stage, const std::array<std::string, 3>& places) {
        // It lives on the heap because it deletes itself; the names and the stage are set before
        // exec, and the pointer is not touched after exec returns.
        auto* dialog = new TFormGameStageChange(owner); // frees itself when closed
        dialog->FirstPlaceName = places[0];
        dialog->SecondPlaceName = places[1];
        dialog->ThirdPlaceName = places[2];
        dialog->SetStage(stage);
        dialog->Animated = true;
        dialog->exec();
    };
    // The panels receive lookups by name instead of the window itself. spConnectToServer has no
    // case here because ShowSidePanel makes that panel on its own; for other kinds not listed the
    // null result makes ShowSidePanel give up.
    Hooks.CreateSidePanel = [this](TPanelKind kind, QWidget* parent) -> TSidePanel* {
        const TActionLookup action = [this](const std::string& name) { return Action(name); };
        const TActionLookup mapAction = [this](const std::string& map) { return FindMapAction(map); };
        switch (kind) {
        case spGameSessions:
            return new TPanelGameSessions(client_, action, mapAction, parent);
        case spChat:
            return new TPanelChat(client_, Action("ActionOtherSendChatMessage"), parent);
        case spGamePlay:
            return new TPanelGamePlay(client_, TGamePlayLinks{action, mapAction}, parent);
        default:
            return nullptr;
        }
    };
    Hooks.SessionListChanged = [](TSidePanel* panel, TSessionID sessionID, bool added) {
        // A null panel or one of another kind ends the call here, so the caller can pass whatever
        // panel is docked.
        auto* sessions = qobject_cast<TPanelGameSessions*>(panel);
        if (!sessions) return;
        if (added)
            sessions->AddSession(sessionID);
        else
            sessions->RemoveSession(sessionID);
    };
    // As with the player dialog, the numbers and the name are written back together on acceptance
    // and stay untouched after a cancel.
    Hooks.TownNumberDialog = [](QWidget* owner, TTileNumbers& numbers, std::string& townName) {
        TTownNumberEditor dialog(owner);
        dialog.SetTownName(townName);
        dialog.SetTileNumbers(numbers);
        if (dialog.exec() != QDialog::Accepted) return false;
        numbers = dialog.GetTileNumbers();
        townName = dialog.GetTownName();
        return true;
    };
    Hooks.AskOverlayFileName = [](QWidget* owner) -> std::string {
        QFileDialog dialog(owner);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters({"Portable Network Graphics (*.png)", "All files (*)"});
        // Adds hidden files to what the dialog lists, without losing the filter it already has.
        dialog.setFilter(dialog.filter() | QDir::Hidden);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return "";
        return dialog.selectedFiles().first().toStdString();
    };
}

void TFormMain::SetMapObjects(std::unique_ptr<TMapObjects> objects) {
    // A null pointer is refused and the present objects stay, because OnRender uses FMapObjects
    // without a check. Otherwise the former objects are destroyed by the assignment, so pointers
    // to them must not be kept.
    if (!objects) return;
    FMapObjects = std::move(objects);
    if (FMapRenderer)
        FMapRenderer->OnRender = [this](TMapRenderer* sender) { FMapObjects->DrawLayers(sender); };
}

} // namespace tolvane
