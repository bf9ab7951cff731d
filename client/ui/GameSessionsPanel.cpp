/*
 * Lists the known games and shows details of the active one: flag, name, connect and start
 * buttons, and players. TSessionListModel holds session ids, while texts and icons are read from
 * the client's cache through the panel. Choosing a row makes that session active on the client
 * after a short delay; a double click does so at once and also asks for seats. UpdateView is the
 * way back: it copies the cache into the widgets and retries a pending seat request. Since it
 * selects rows and may run during a rename, the flags selecting_ and renaming_ keep it from acting
 * as the user or overwriting the name.
 */
#include "client/ui/GameSessionsPanel.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "client/net/Limits.h"
#include "client/net/TolvaneClient.h"
#include "client/ui/FlagImage.h"
#include "client/ui/PlayerNameFrame.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

// The wait between a change of the current row and making its session active. Each further change
// restarts it, so running down the list with the arrow keys activates the row where the user
// stops; a double click or the context menu cancels it and acts at once.
constexpr int kChangeDelayMs = 100;
constexpr const char* kSeatHint =
    "This client holds no seat of this game. To play a free seat, click its player's name.";
// Name actions are looked up for player positions 0 to 5; a player at a later position gets none.
constexpr int kMaxPlayerActions = 6;

// Whole minutes between two times, either order, counted in milliseconds so that an exact hour is not
// read as 59 minutes.
int64_t WholeMinutesBetween(TDateTime a, TDateTime b) {
    // The times count in days, so an hour is 1/24, which a double cannot hold exactly. The product
    // may come out as 3599999.9999 ms; rounding makes it 3600000, and the division gives 60
    // minutes instead of 59.
    const double span = std::fabs(a - b) * kMillisecondsPerDay;
    // Casting a non-finite double to an integer is undefined, so such a span counts as 0 minutes.
    // The cap in the next step keeps huge finite spans within int64_t for the same reason.
    if (!std::isfinite(span)) return 0;
    return static_cast<int64_t>(RoundHalfEven(std::min(span, 9.0e15))) / 60000;
}

// Places its widgets left to right and starts a new row where the next one does not fit.
class TFlowLayout : public QLayout {
public:
    explicit TFlowLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(2, 2, 2, 2); }
    // Deletes the layout items, not the widgets they wrap, which belong to their parent widget. It
    // must happen here because the base destructor can no longer call this class's takeAt.
    ~TFlowLayout() override {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? items_[static_cast<size_t>(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem* item = items_[static_cast<size_t>(index)];
        items_.erase(items_.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    // The number of rows depends on the width, so the parent layout has to ask for the height at a
    // given width. heightForWidth runs the same Arrange as setGeometry, without placing, so the
    // measured height matches the placed rows.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return Arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return minimumSize(); }
    // Wide enough for the widest single item, not for a whole row, so the panel can be narrowed
    // until the players stand one below another.
    QSize minimumSize() const override {
        QSize size;
        for (const QLayoutItem* item : items_)
            size = size.expandedTo(item->minimumSize());
        const QMargins margins = contentsMargins();
        return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        Arrange(rect, true);
    }

private:
    // Returns the height used, margins included, and moves the items only when place is set. With
    // a width of 100, margins of 2 and three items of 40 by 20, the first two start at x 2 and 46;
    // the third would reach from 90 to 130, past the edge at 98, and goes to a second row. The
    // height is 2 + 20 + 4 + 20 + 2 = 48.
    int Arrange(const QRect& rect, bool place) const {
        const QRect area = rect.marginsRemoved(contentsMargins());
        const int gap = 4;
        int x = area.x();
        int y = area.y();
        int rowHeight = 0;
        for (QLayoutItem* item : items_) {
            // A hidden widget's item is empty: it takes neither room nor a gap, so the row closes
            // up when the add-player part is hidden.
            if (item->isEmpty()) continue;
            // A widget wider than the row (a long name) is given the row and shrinks to it if it can.
            QSize hint = item->sizeHint();
            // The preferred width is cut to the row but not below the item's minimum. In a row of
            // 96, a preferred 300 becomes 96; with a minimum of 120 it stays 120 and sticks out.
            hint.setWidth(std::max(item->minimumSize().width(), std::min(hint.width(), area.width())));
            // The first item of a row never wraps, otherwise one wider than the row would leave an
            // empty row above it. QRect::right() is the last column inside the area, hence the + 1
            // to get the edge.
            if (x > area.x() && x + hint.width() > area.right() + 1) {
                x = area.x();
                y += rowHeight + gap;
                rowHeight = 0;
            }
            if (place) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + gap;
            rowHeight = std::max(rowHeight, hint.height());
        }
        return y + rowHeight - rect.y() + contentsMargins().bottom();
    }

    std::vector<QLayoutItem*> items_;
};

// The checkable argument counts only when no action was found; with an action, the button takes
// its text, icon and checkable state from it.
QToolButton* MakeBoundButton(QWidget* parent, const char* name, QAction* action, bool checkable) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    if (action)
        button->setDefaultAction(action);
    else
        button->setCheckable(checkable);
    return button;
}

} // namespace

// The list's rows hold only session ids; every text is read from the cache when it is shown.
class TSessionListModel : public QAbstractTableModel {
public:
    // The panel is the Qt parent and thus owns the model, and data() calls back into the panel for
    // texts and icons.
    explicit TSessionListModel(TPanelGameSessions& panel, TTolvaneClient& client)
        : QAbstractTableModel(&panel), panel_(panel), client_(client) {}

    // The list is flat: a valid parent is a row, and rows have no children. The tree view relies
    // on this answer to show no further levels.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(ids_.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount({})) return {};
        const TSessionID sessionID = ids_[static_cast<size_t>(index.row())];
        if (role == Qt::DisplayRole)
            return QString::fromStdString(panel_.GameSessionsGetText(sessionID, index.column()));
        if (role == Qt::DecorationRole && index.column() == 0) {
            // The numbers are those of GameSessionsGetImageIndex: 5, 1 and 3 have icons of their
            // own, and the remaining value 2 falls through to the pause icon.
            const int32_t image = panel_.GameSessionsGetImageIndex(sessionID);
            const QStyle::StandardPixmap icon = image == 5   ? QStyle::SP_DialogYesButton
                                                : image == 1 ? QStyle::SP_MediaPlay
                                                : image == 3 ? QStyle::SP_MediaStop
                                                             : QStyle::SP_MediaPause;
            return panel_.style()->standardIcon(icon);
        }
        if (role == Qt::UserRole) return QVariant::fromValue<qulonglong>(sessionID);
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        if (section == 0) return QString("Game name");
        if (section == 1) return QString("Active");
        return {};
    }

    // Remembers the column and order, so that later additions and refreshes can repeat the user's
    // choice through Resort.
    void sort(int column, Qt::SortOrder order) override {
        sortColumn_ = column;
        sortOrder_ = order;
        Resort();
    }

    // Keeps the current sort after a change of rows or texts.
    void Resort() {
        if (sortColumn_ < 0) return;
        // Qt requires this signal before rows move. The persistent indexes, among them the view's
        // current row and selection, are noted by session id, because their row numbers are about
        // to lose their meaning.
        emit layoutAboutToBeChanged();
        const QModelIndexList before = persistentIndexList();
        std::vector<TSessionID> held;
        for (const QModelIndex& index : before)
            held.push_back(ids_[static_cast<size_t>(index.row())]);
        // Descending order tests c > 0 rather than negating the ascending test: equal sessions
        // must compare as not less either way, or the sort's ordering rule is broken. With the
        // stable sort, games of equal name or date keep their places.
        const auto less = [this](TSessionID a, TSessionID b) {
            const int c = Compare(a, b);
            return sortOrder_ == Qt::AscendingOrder ? c < 0 : c > 0;
        };
        std::stable_sort(ids_.begin(), ids_.end(), less);
        // Points each noted index at its session's new row. With ids 7, 9, 4 and the current index
        // on row 2, session 4 is noted; if the sort gives 4, 7, 9, the index moves to row 0 and
        // the selection stays on the same game.
        QModelIndexList after;
        for (qsizetype i = 0; i < before.size(); ++i)
            after.push_back(index(Row(held[static_cast<size_t>(i)]), before[i].column()));
        changePersistentIndexList(before, after);
        emit layoutChanged();
    }

    int Compare(TSessionID a, TSessionID b) const {
        if (sortColumn_ == 0) return CompareText(client_.GetSessionName(a), client_.GetSessionName(b));
        // Compares the dates themselves, not the age texts shown in the column, which would put
        // "10 h" before "2 h".
        if (sortColumn_ == 1) return CompareDateTime(client_.GetSessionDate(a), client_.GetSessionDate(b));
        return 0;
    }

    // Appends the row and then sorts it into place, so the insert signals always name the last
    // position. Row and Remove act on the first match, so an id must be added only once.
    void Add(TSessionID sessionID) {
        beginInsertRows({}, rowCount({}), rowCount({}));
        ids_.push_back(sessionID);
        endInsertRows();
        Resort();
    }

    // An id that is not listed is ignored. The remaining rows keep their order, so no new sort is
    // needed.
    void Remove(TSessionID sessionID) {
        const int row = Row(sessionID);
        if (row < 0) return;
        beginRemoveRows({}, row, row);
        ids_.erase(ids_.begin() + row);
        endRemoveRows();
    }

    // Names, dates and ages may all have changed in the cache, so the whole list is reported as
    // changed and sorted again. An empty list has no first and last cell to report.
    void Refresh() {
        if (ids_.empty()) return;
        emit dataChanged(index(0, 0), index(rowCount({}) - 1, 1));
        Resort();
    }

    int Row(TSessionID sessionID) const {
        const auto found = std::find(ids_.begin(), ids_.end(), sessionID);
        return found == ids_.end() ? -1 : static_cast<int>(found - ids_.begin());
    }
    // Gives 0 for a row outside the list, the value the panel treats as no session.
    TSessionID At(int row) const {
        return row >= 0 && row < rowCount({}) ? ids_[static_cast<size_t>(row)] : 0;
    }
    const std::vector<TSessionID>& Ids() const { return ids_; }

private:
    TPanelGameSessions& panel_;
    TTolvaneClient& client_;
    std::vector<TSessionID> ids_;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

// Shows minutes below an hour, hours and minutes below a day, and whole days from there on: 59
// gives 59 min, 60 gives 1 h 0 min, 1439 gives 23 h 59 min, and both 1440 and 2879 give 1 d.
std::string SessionAgeText(int64_t minutes) {
    if (minutes < 60) return Format("%0:d\xE2\x80\x89min", {minutes});
    if (minutes < 1440) return Format("%0:d\xE2\x80\x89h %1:d\xE2\x80\x89min", {minutes / 60, minutes % 60});
    // The literal is split because d is a hexadecimal digit: written together, the escape \x89
    // would swallow it. The h and min of the other texts are not such digits and need no split.
    return Format("%0:d\xE2\x80\x89"
                  "d",
                  {minutes / 1440});
}

TPanelGameSessions::TPanelGameSessions(TTolvaneClient& client, TActionLookup action, TActionLookup mapAction,
                                       QWidget* parent)
    : TSidePanel(parent), client_(client), action_(std::move(action)), mapAction_(std::move(mapAction)) {
    setObjectName("PanelGameSessions");
    setWindowTitle("Games");

    model_ = new TSessionListModel(*this, client_);
    GameSessions = new QTreeView(this);
    GameSessions->setObjectName("GameSessions");
    GameSessions->setFrameShape(QFrame::NoFrame);
    GameSessions->setRootIsDecorated(false);
    GameSessions->setUniformRowHeights(true);
    GameSessions->setSelectionBehavior(QAbstractItemView::SelectRows);
    GameSessions->setSelectionMode(QAbstractItemView::SingleSelection);
    GameSessions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GameSessions->setContextMenuPolicy(Qt::CustomContextMenu);
    GameSessions->setModel(model_);
    GameSessions->header()->setSectionsClickable(true);
    GameSessions->header()->setSortIndicatorShown(true);
    GameSessions->header()->setStretchLastSection(true);
    GameSessions->setColumnWidth(0, 263);
    GameSessions->setColumnWidth(1, 57);
    // The indicator must be set before sorting is enabled: setSortingEnabled sorts at once by the
    // column and order the header shows, which gives the model its first sort column.
    GameSessions->header()->setSortIndicator(1, Qt::AscendingOrder);
    GameSessions->setSortingEnabled(true);

    changeTimer_ = new QTimer(this);
    changeTimer_->setSingleShot(true);
    changeTimer_->setInterval(kChangeDelayMs);
    // Reads the current row when the time is up, not when the change came, so the last row chosen
    // counts.
    connect(changeTimer_, &QTimer::timeout, this,
            [this] { GameSessionsChange(GameSessions->currentIndex()); });
    // setModel gives the view a new selection model, so this connection has to come after it.
    // Changes made by SelectQuietly are left out through selecting_, as they follow the active
    // session instead of choosing one.
    connect(GameSessions->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (!selecting_) changeTimer_->start();
    });
    connect(GameSessions, &QTreeView::doubleClicked, this, &TPanelGameSessions::GameSessionsNodeDblClick);
    connect(GameSessions, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { GameSessionsContextPopup(position); });

    Button1 = MakeBoundButton(this, "Button1", FindAction("ActionGameNew"), false);
    Button1->setToolButtonStyle(Qt::ToolButtonTextOnly);

    SessionInfoPanel = new QWidget(this);
    SessionInfoPanel->setObjectName("SessionInfoPanel");
    auto* divider = new QLabel("Game Details", SessionInfoPanel);
    divider->setObjectName("Divider1");
    QFont bold = divider->font();
    bold.setBold(true);
    divider->setFont(bold);
    RunningSessionLabel = new QLabel("Game is running", SessionInfoPanel);
    RunningSessionLabel->setObjectName("RunningSessionLabel");
    RunningSessionLabel->setAlignment(Qt::AlignCenter);
    RunningSessionLabel->setAutoFillBackground(true);
    QPalette yellow = RunningSessionLabel->palette();
    yellow.setColor(QPalette::Window, Qt::yellow);
    yellow.setColor(QPalette::WindowText, Qt::black);
    RunningSessionLabel->setPalette(yellow);
    RunningSessionLabel->hide();

    auto* sessionHead = new QWidget(SessionInfoPanel);
    sessionHead->setObjectName("SessionHead");
    CountryFlag = new QLabel(sessionHead);
    CountryFlag->setObjectName("CountryFlag");
    CountryFlag->setToolTip("Click to select a different game map.");
    // A label has no click signal: releases of the mouse over the flag and the name reach their
    // handlers through eventFilter.
    CountryFlag->installEventFilter(this);
    SessionName = new QWidget(sessionHead);
    SessionName->setObjectName("SessionName");
    SessionNameL = new QLabel(SessionName);
    SessionNameL->setObjectName("SessionNameL");
    SessionNameL->setTextFormat(Qt::PlainText); // a name is never markup
    SessionNameL->setToolTip("Click to change this game's name.");
    SessionNameL->installEventFilter(this);
    SessionNameL->setMinimumWidth(1); // a long name is clipped instead of widening the panel
    SessionNameE = new QLineEdit(SessionName);
    SessionNameE->setObjectName("SessionNameE");
    SessionNameE->hide();
    // The edit can end by Enter or by loss of focus, and one ending may report both. Both paths
    // lead to SessionNameEExit, which does its work once per edit.
    connect(SessionNameE, &QLineEdit::editingFinished, this, &TPanelGameSessions::SessionNameEEditingDone);
    SessionNameE->installEventFilter(this);
    auto* nameLayout = new QHBoxLayout(SessionName);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->addWidget(SessionNameL, 1);
    nameLayout->addWidget(SessionNameE, 1);
    auto* headLayout = new QHBoxLayout(sessionHead);
    headLayout->setContentsMargins(0, 0, 0, 0);
    headLayout->addWidget(CountryFlag);
    headLayout->addWidget(SessionName, 1);

    ConnectButton =
        MakeBoundButton(SessionInfoPanel, "ConnectButton", FindAction("ActionGameToggleConnect"), true);
    StartGameButton =
        MakeBoundButton(SessionInfoPanel, "StartGameButton", FindAction("ActionGameToggleRunning"), true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ConnectButton);
    buttons->addWidget(StartGameButton);
    buttons->addStretch(1);

    SeatHint = new QLabel(kSeatHint, SessionInfoPanel);
    SeatHint->setObjectName("SeatHint");
    SeatHint->setWordWrap(true);
    SeatHint->hide();

    PlayersPanel = new QWidget(SessionInfoPanel);
    PlayersPanel->setObjectName("PlayersPanel");
    auto* flow = new TFlowLayout(PlayersPanel);
    // Added to the flow first, so the add-player part stays ahead of the player frames that
    // UpdatePlayers appends.
    AddPlayerPanel = new QWidget(PlayersPanel);
    AddPlayerPanel->setObjectName("AddPlayerPanel");
    AddPlayerButton =
        MakeBoundButton(AddPlayerPanel, "AddPlayerButton", FindAction("ActionGameAddPlayer"), false);
    AddPlayerButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    auto* addLabel = new QLabel("Add player", AddPlayerPanel);
    auto* addLayout = new QHBoxLayout(AddPlayerPanel);
    addLayout->setContentsMargins(2, 2, 2, 2);
    addLayout->addWidget(AddPlayerButton);
    addLayout->addWidget(addLabel);
    flow->addWidget(AddPlayerPanel);

    auto* infoLayout = new QVBoxLayout(SessionInfoPanel);
    infoLayout->setContentsMargins(4, 4, 4, 4);
    infoLayout->addWidget(divider);
    infoLayout->addWidget(RunningSessionLabel);
    infoLayout->addWidget(sessionHead);
    infoLayout->addLayout(buttons);
    infoLayout->addWidget(SeatHint);
    infoLayout->addWidget(PlayersPanel);
    SessionInfoPanel->hide();

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(Button1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(GameSessions, 1);
    layout->addWidget(SessionInfoPanel);
    layout->addLayout(bottom);

    MapSelectionMenu = new QMenu(this);
    MapSelectionMenu->setObjectName("MapSelectionMenu");
    SessionPopupMenu = new QMenu(this);
    SessionPopupMenu->setObjectName("SessionPopupMenu");
    for (const char* name : {"ActionGameConnect", "ActionGameDisconnect", "ActionGameDelete"})
        if (QAction* found = FindAction(name)) SessionPopupMenu->addAction(found);

    // Creation. The list has its real width only once it is laid out: the name column follows it until
    // the user sizes the column.
    connect(GameSessions->header(), &QHeaderView::sectionResized, this, [this](int section, int, int) {
        // A resize made by FitNameColumn itself does not count as the user's; any other change of
        // the name column ends the automatic fitting for good.
        if (section == 0 && !fittingNameColumn_) nameColumnSized_ = true;
    });
    GameSessions->installEventFilter(this);
    FitNameColumn();
    FollowTimer = new QTimer(this);
    FollowTimer->setObjectName("FollowTimer");
    FollowTimer->setInterval(kSessionListFollowInterval);
    // While the panel is hidden nothing is asked of the client. The refresh also renews the ages,
    // which grow even when no session changes.
    connect(FollowTimer, &QTimer::timeout, this, [this] {
        if (!isVisible()) return;
        client_.FollowSessionList();
        model_->Refresh();
    });
    FollowTimer->start();
    for (const TSessionID sessionID : client_.GetSessionIDs())
        AddSession(sessionID);
    client_.RequestSessionList();
    FillMapSelectionMenu();
}

TPanelGameSessions::~TPanelGameSessions() {
    // The list goes after this class: it must not ask the model, which asks the panel, for rows then.
    GameSessions->setModel(nullptr);
}

QAction* TPanelGameSessions::FindAction(const std::string& name) const {
    return action_ ? action_(name) : nullptr;
}

// Rebuilds the menu from the client's maps, sorted by plain string comparison, so capitals come
// before small letters. A map without an action is left out.
void TPanelGameSessions::FillMapSelectionMenu() {
    MapSelectionMenu->clear();
    std::vector<std::string> names;
    for (const std::string& name : client_.GetMapNames())
        names.push_back(name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (QAction* found = mapAction_ ? mapAction_(name) : nullptr) MapSelectionMenu->addAction(found);
}

void TPanelGameSessions::AddSession(TSessionID sessionID) {
    model_->Add(sessionID);
}

void TPanelGameSessions::RemoveSession(TSessionID sessionID) {
    model_->Remove(sessionID);
}

// Gives 0 for an invalid index or one of another model, so callers can test for no session with a
// single value.
TSessionID TPanelGameSessions::GetNodeSessionID(const QModelIndex& node) const {
    return node.isValid() && node.model() == model_ ? model_->At(node.row()) : 0;
}

QModelIndex TPanelGameSessions::FindSessionNode(TSessionID sessionID) const {
    const int row = model_->Row(sessionID);
    return row < 0 ? QModelIndex() : model_->index(row, 0);
}

std::vector<TSessionID> TPanelGameSessions::ListedSessions() const {
    return model_->Ids();
}

// A session without a name is listed by its id, so its row is never blank.
std::string TPanelGameSessions::GameSessionsGetText(TSessionID sessionID, int32_t column) const {
    if (column == 0) {
        const std::string name = client_.GetSessionName(sessionID);
        return name.empty() ? std::to_string(sessionID) : name;
    }
    if (column == 1)
        return SessionAgeText(WholeMinutesBetween(NowUTC(Clock), client_.GetSessionDate(sessionID)));
    return {};
}

int32_t TPanelGameSessions::GameSessionsGetImageIndex(TSessionID sessionID) const {
    // The order of the tests matters: a finished game that is active and connected gets 5, not 3,
    // and a finished one still running on the server gets 3, not 1.
    if (sessionID == client_.GetActiveSessionID() && client_.IsSessionConnected(sessionID)) return 5;
    // A finished game stays running on the server until it restarts: neither in play nor waiting.
    if (client_.IsSessionFinished(sessionID)) return 3;
    return client_.IsSessionRunning(sessionID) ? 1 : 2;
}

void TPanelGameSessions::GameSessionsChange(const QModelIndex& node) {
    if (!node.isValid()) return;
    // Another game chosen: the seats of the one double-clicked before are no longer wanted.
    if (GetNodeSessionID(node) != seatSessionID_) seatSessionID_ = 0;
    client_.SetActiveSessionID(GetNodeSessionID(node));
}

// Opens the session and asks for seats in it. The click before it may have started the change
// timer, which is stopped because the change is made here directly.
void TPanelGameSessions::GameSessionsNodeDblClick(const QModelIndex& node) {
    const TSessionID sessionID = GetNodeSessionID(node);
    if (sessionID == 0) return;
    changeTimer_->stop();
    // Making another session the active one opens it already; asking again before the server's answer
    // would send the whole subscription twice.
    if (sessionID != client_.GetActiveSessionID())
        client_.SetActiveSessionID(sessionID);
    else
        client_.SetSessionConnected(sessionID, true);
    // Keeps the wish for seats open. TakeFreeSeats tries at once, and UpdateView tries again at
    // each refresh until the players' information allows an answer or another game is chosen.
    seatSessionID_ = sessionID;
    offeredSessionID_ = 0;
    heldByOthers_.clear();
    TakeFreeSeats();
}

// Settles the seat request held in seatSessionID_; 0 means there is none. While nothing is known
// about the seats the request stays open. Otherwise it is cleared, and either seats are taken or
// offeredSessionID_ is set, which makes UpdateView show the players and the hint so that the user
// can choose.
void TPanelGameSessions::TakeFreeSeats() {
    const TSessionID sessionID = seatSessionID_;
    if (sessionID == 0 || sessionID != client_.GetActiveSessionID()) return;
    if (client_.IsSessionConnected(sessionID)) {
        seatSessionID_ = 0; // seated already
        return;
    }
    const std::vector<TPlayerID> free = client_.GetFreeSeats(sessionID);
    // Until the players' information is in, neither a free seat nor one of this client's held by another
    // client is known.
    heldByOthers_ = client_.SeatsHeldByOthersText(sessionID);
    if (free.empty() && heldByOthers_.empty()) {
        // Other clients hold every seat: the player learns why the game opens without one.
        heldByOthers_ = client_.NoFreeSeatText(sessionID);
        if (heldByOthers_.empty()) return;
        seatSessionID_ = 0;
        offeredSessionID_ = sessionID;
        return;
    }
    // Cleared before the seats are taken, so that a refresh running before those calls return
    // finds no request and does not take seats a second time.
    seatSessionID_ = 0;
    const std::vector<TPlayerID> taken = client_.SeatsToTake(sessionID, free);
    // No seat was picked for the user, so the game is offered instead and a click on a player's
    // name decides.
    if (taken.empty()) offeredSessionID_ = sessionID;
    for (const TPlayerID playerID : taken)
        client_.SetPlayerConnected(sessionID, playerID, true);
}

bool TPanelGameSessions::GameSessionsContextPopup(const QPoint& position) {
    const QModelIndex node = GameSessions->indexAt(position);
    if (!node.isValid()) return false;
    // Selects without starting the timer, then stops one the mouse press may have started. The
    // session is made active at once, before the menu opens, so its actions find the clicked game
    // active.
    SelectQuietly(node);
    GameSessions->setFocus();
    changeTimer_->stop();
    client_.SetActiveSessionID(GetNodeSessionID(node));
    SessionPopupMenu->popup(GameSessions->viewport()->mapToGlobal(position));
    return true;
}

void TPanelGameSessions::CountryFlagClick() {
    if (!clicksEnabled_) return;
    // The map actions are made anew on every connection; the panel may have outlived the last one.
    FillMapSelectionMenu();
    MapSelectionMenu->popup(QCursor::pos());
}

// Swaps the name label for the edit box. It does nothing while the game runs, as UpdateView has
// then cleared clicksEnabled_, or when no row is current.
void TPanelGameSessions::SessionNameLClick() {
    if (!clicksEnabled_ || !GameSessions->currentIndex().isValid()) return;
    // Remembered because another session may become active while the user types; the new name must
    // still go to this one.
    renamedSessionID_ = client_.GetActiveSessionID();
    SessionNameE->setText(QString::fromStdString(client_.GetSessionName(renamedSessionID_)));
    SessionNameL->hide();
    // Takes the width of the whole name area, but never less than the box needs to be usable.
    SessionNameE->setFixedWidth(std::max(SessionName->width(), SessionNameE->minimumSizeHint().width()));
    SessionNameE->show();
    SessionNameE->setFocus();
    renaming_ = true;
}

void TPanelGameSessions::SessionNameEEditingDone() {
    GameSessions->setFocus();
    // Focus moves only in a shown window; the edit ends here either way.
    SessionNameEExit();
}

void TPanelGameSessions::SessionNameEExit() {
    // Moving the focus and hiding the box can both raise another focus loss and so call this
    // again. The flag is cleared before anything else, so the repeated call returns here and the
    // name is sent once.
    if (!renaming_) return;
    renaming_ = false;
    SessionNameL->setText(SessionNameE->text());
    SessionNameE->hide();
    SessionNameL->show();
    // The session whose name the box was given, which may no longer be the active one or exist at all.
    if (client_.HasSession(renamedSessionID_))
        client_.SetSessionName(renamedSessionID_, SessionNameE->text().toStdString());
}

// Gives the name column half of the list's width, 160 of 320, until the user sizes it. The flag
// around the call tells the sectionResized handler, which runs inside it, that this is not the
// user's doing. The minimum of 1 keeps the column from vanishing in a list without width.
void TPanelGameSessions::FitNameColumn() {
    if (nameColumnSized_) return;
    fittingNameColumn_ = true;
    GameSessions->setColumnWidth(0, std::max(1, GameSessions->width() / 2));
    fittingNameColumn_ = false;
}

// Watches the list, the flag, the name label and the edit box. Events are acted on but not
// swallowed: the base class still decides, so the widgets get their normal handling too.
bool TPanelGameSessions::eventFilter(QObject* watched, QEvent* event) {
    if (watched == GameSessions && event->type() == QEvent::Resize) FitNameColumn();
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == CountryFlag) CountryFlagClick();
        if (watched == SessionNameL) SessionNameLClick();
    }
    if (watched == SessionNameE && event->type() == QEvent::FocusOut) SessionNameEExit();
    return TSidePanel::eventFilter(watched, event);
}

// Makes the row current and selected without starting the change timer. An invalid index clears
// both, as when the active session is not listed.
void TPanelGameSessions::SelectQuietly(const QModelIndex& node) {
    selecting_ = true;
    if (node.isValid()) {
        GameSessions->setCurrentIndex(node);
        GameSessions->selectionModel()->select(node, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    } else {
        GameSessions->selectionModel()->clearSelection();
        GameSessions->setCurrentIndex(QModelIndex());
    }
    selecting_ = false;
}

void TPanelGameSessions::UpdateView() {
    setUpdatesEnabled(false);
    // Turns painting back on when the function is left, also by an exception; otherwise the panel
    // would stay frozen.
    struct TEndUpdate {
        QWidget* Widget;
        ~TEndUpdate() { Widget->setUpdatesEnabled(true); }
    } endUpdate{this};

    const TSessionID active = client_.GetActiveSessionID();
    // Comes before the states below are read, because it may set offeredSessionID_ and
    // heldByOthers_, which decide whether the players and the hint are shown.
    TakeFreeSeats();
    model_->Refresh();
    SessionInfoPanel->setVisible(active != 0);
    const bool seated = client_.IsSessionConnected(active);
    // An offer lasts only while its session is active and this client is not connected to it. Once
    // a seat is taken, the hint goes and the players stay visible.
    const bool offered = !seated && active != 0 && active == offeredSessionID_;
    PlayersPanel->setVisible(seated || offered);
    SeatHint->setText(QString::fromStdString(
        (offered && !heldByOthers_.empty() ? heldByOthers_ + " " : std::string()) + kSeatHint));
    SeatHint->setVisible(offered);
    if (client_.HasSession(active)) {
        const bool running = client_.IsSessionRunning(active);
        // During a rename the label is hidden and left alone; SessionNameEExit gives it the typed
        // text.
        if (!renaming_) SessionNameL->setText(QString::fromStdString(client_.GetSessionName(active)));
        FlagImage(client_, client_.GetActiveMapName(), *CountryFlag, SessionNameE->sizeHint().height(),
                  ResourceFolder);
        // A finished game stays running on the server; the banner must not promise a game still in play.
        const bool finished = client_.IsSessionFinished(active);
        RunningSessionLabel->setText(finished ? "Game is finished" : "Game is running");
        // After the server's restart a finished game no longer runs, and is finished all the same.
        RunningSessionLabel->setVisible(running || finished);
        clicksEnabled_ = !running;
        CountryFlag->setCursor(running ? Qt::ArrowCursor : Qt::PointingHandCursor);
        SessionNameL->setCursor(running ? Qt::ArrowCursor : Qt::PointingHandCursor);
        SelectQuietly(FindSessionNode(active));
        const bool connected = client_.IsSessionConnected(active);
        ConnectButton->setChecked(connected);
        // Needs a connection. A finished game that no longer runs cannot be started: running false
        // and finished true disable the button, while a finished game still running on the server
        // leaves it enabled.
        StartGameButton->setEnabled(connected && (running || !finished));
        StartGameButton->setChecked(running);
    } else {
        SelectQuietly(QModelIndex());
    }
    // Called without an active session as well, so that the frames follow the player count then
    // too.
    UpdatePlayers();
}

// Matches the number of frames to the number of players, then fills them all anew. Frame i shows
// the player at index i, and frames are reused between sessions, so each value has to be written
// again.
void TPanelGameSessions::UpdatePlayers() {
    const TSessionID active = client_.GetActiveSessionID();
    const int32_t n = std::max(0, client_.GetSessionPlayerCount(active));
    auto* flow = PlayersPanel->layout();
    while (static_cast<int32_t>(frames_.size()) < n) {
        auto* frame = new TFramePlayerName(client_, PlayersPanel);
        frame->setObjectName(QString("Player%1").arg(frames_.size() + 1));
        flow->addWidget(frame);
        frames_.push_back(frame);
    }
    // Drops frames from the end: going from four players to two deletes the last two. A frame
    // leaves both the list and the layout before it is deleted, so neither keeps a dangling
    // pointer.
    while (static_cast<int32_t>(frames_.size()) > n) {
        TFramePlayerName* frame = frames_.back();
        frames_.pop_back();
        flow->removeWidget(frame);
        delete frame;
    }
    const bool running = client_.IsSessionRunning(active);
    for (int32_t i = 0; i < n; ++i) {
        const TPlayerID player = client_.GetPlayerIDAt(active, i);
        TFramePlayerName& frame = *frames_[static_cast<size_t>(i)];
        const bool controlled = client_.IsPlayerControlled(active, player);
        frame.PlayerID = player;
        frame.SetPlayerName(client_.GetPlayerName(active, player));
        frame.SetPlayerColor(client_.GetPlayerColor1(active, player));
        frame.SetControlled(controlled);
        // Name and colour can be edited only for a player this client controls, and only while the
        // game does not run.
        frame.SetEditable(controlled && !running);
        const int32_t position = client_.IndexOfPlayer(active, player);
        if (position >= 0 && position < kMaxPlayerActions)
            if (QAction* found = FindAction(Format("ActionGamePlayer%0:dConnected", {position})))
                frame.SetNameAction(found);
    }
    // Players join a game being set up; a finished game stays running on the server.
    const bool settingUp = !running && !client_.IsSessionFinished(active);
    AddPlayerPanel->setVisible(settingUp);
    // With the session's maximum at 6, the button works up to the fifth player and is disabled at
    // the sixth, though the panel itself stays visible during setup.
    AddPlayerButton->setEnabled(settingUp && n < client_.GetSessionMaxPlayers(active));
}

} // namespace tolvane
