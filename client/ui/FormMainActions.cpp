// The main window's action list, its menus, and what the actions do.

#include "base/Error.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "client/mapview/MapObjects.h"
#include "client/mapview/MapRenderer.h"
#include "client/ui/ConnectPanel.h"
#include "client/ui/FormMain.h"
#include "settings/AppSettings.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>

namespace tolvane {

namespace {

// One row of the tables below. CreateActions turns a row into a QAction with the tag -1, so a new
// fixed action needs a row here and, if it is to do something, a handler connected under the same
// name.
struct TActionDef {
    // The key for later lookups. Handlers, menus and state updates find the action by this exact
    // text, and Action throws when it is not registered, so renaming a row means changing those
    // places too.
    const char* Name;
    const char* Category;
    const char* Caption;
    // The state at start. After that SetEnabled and the state lists passed to ApplyStates decide,
    // so a row with false is switched on when the game's state allows it.
    bool Enabled;
    bool Checkable;
    // Key text as QKeySequence reads it. An empty string, not a null pointer, means no shortcut:
    // the reader looks at the first character.
    const char* Shortcut;
};

// The actions with a fixed role, in the order of the list; the families are inserted where they belong.
constexpr TActionDef kHeadActions[] = {
    {"ActionFileExit", "File", "Exit", true, false, ""},
    {"ActionFileConnect", "File", "Connect", true, false, ""},
    {"ActionFileConnectToServer", "File", "Connect to game server...", true, false, ""},
    {"ActionFileDisconnect", "File", "Disconnect", false, false, ""},
    {"ActionViewSessionPanel", "View", "Games", false, false, ""},
    {"ActionViewHidePanel", "View", "Hide side panel", true, false, ""},
    {"ActionViewZoomFull", "View", "Zoom to full map", false, false, ""},
    {"ActionHelpAbout", "Help", "About", true, false, ""},
    {"ActionGameNew", "Game", "New game", false, false, ""},
    {"ActionGameConnect", "Game", "Connect", false, false, ""},
    {"ActionViewToggleChatPanel", "View", "Chat", false, true, ""},
    {"ActionOtherSendChatMessage", "Other", "Send", false, false, ""},
    {"ActionGameDisconnect", "Game", "Disconnect", false, false, ""},
    {"ActionGameToggleConnect", "Game", "Connected", false, true, ""},
    {"ActionGameToggleRunning", "Game", "Running", false, true, ""},
    {"ActionGameDelete", "Game", "Delete", false, false, ""},
    {"ActionGameStart", "Game", "Start", false, false, ""},
    {"ActionGameStop", "Game", "Stop", false, false, ""},
    {"ActionFileExportMap", "File", "Export map", true, false, ""},
    {"ActionGameRollDice", "Game", "Roll dice", false, false, ""},
    {"ActionGameFinishTurn", "Game", "Finish turn", false, false, ""},
    {"ActionDebugCommunicationLog", "Debug", "Communication Log", true, true, ""},
    {"ActionGameTerminal", "Game", "Determine terminal stations", false, false, ""},
    {"ActionGameBuildTracks", "Game", "Build tracks", false, false, ""},
    {"ActionGameChooseItinerary", "Game", "Choose itinerary", false, false, ""},
    {"ActionGameMoveTrain", "Game", "Move train", false, false, ""},
    {"ActionGameConfirmItinerary", "Game", "Confirm itinerary", false, false, ""},
    {"ActionGameSessionOptions", "Game", "Options ...", false, false, "F12"},
    {"ActionOtherSendDefaultAction", "Other", "Send default action", true, false, "Ctrl+Return"},
    {"ActionToolsOptions", "Tools", "Options ...", true, false, ""},
    {"ActionHelpRules", "Help", "Rules of the game", true, false, ""},
    {"ActionViewToggleGamePlayPanel", "View", "Play", false, true, ""},
    {"ActionViewFindTrain", "View", "Find train", false, false, ""},
};

// These come after the numbered families for towns, destinations and play actions, and directly
// before the entries of ActionGameModifyPlayer.
constexpr TActionDef kTailActions[] = {
    {"ActionDebugRunAssertionScript", "Debug", "Run assertion script", true, false, ""},
    {"ActionGameSessions", "Game", "Change active game", false, false, ""},
    {"ActionGameMaps", "Game", "Set map", false, false, ""},
    {"ActionGameModifyPlayer", "Game", "Modify player", false, false, ""},
};

// Rows whose name starts with ActionDebugMapEditor need no handler line of their own:
// CreateActions finds them by that prefix, connects them to MapEditorCommand and moves those with
// a shortcut to the map view.
constexpr TActionDef kLastActions[] = {
    {"ActionGameAddPlayer", "Game", "Add player", true, false, ""},
    {"ActionGameRename", "Game", "Rename...", false, false, ""},
    {"ActionGameInfo", "Game", "Info...", false, false, "Ctrl+I"},
    {"ActionViewShowChatPanel", "View", "Show chat", true, false, ""},
    {"ActionViewHideChatPanel", "View", "Hide chat", true, false, ""},
    {"ActionViewShowGamePlayPanel", "View", "Show play panel", true, false, ""},
    {"ActionViewHideGamePlayPanel", "View", "Hide play panel", true, false, ""},
    {"ActionHelpFirstSteps", "Help", "First steps ...", true, false, ""},
    {"ActionGameRefreshSessions", "Game", "Refresh", false, false, "F5"},
    {"ActionDebugMapEditor", "Debug", "Map editor", true, true, ""},
    {"ActionDebugMapEditorClearMap", "Debug", "Clear map", false, false, ""},
    {"ActionDebugMapEditorToggleMode", "Debug", "Select hex sides", false, true, "I"},
    {"ActionDebugMapEditorLand", "Debug", "Land", false, false, "L"},
    {"ActionDebugMapEditorHill", "Debug", "Hill", false, false, "H"},
    {"ActionDebugMapEditorWater", "Debug", "Water", false, false, "W"},
    {"ActionDebugMapEditorSwamp", "Debug", "Swamp", false, false, "S"},
    {"ActionDebugMapEditorTown", "Debug", "Town", false, false, "T"},
    {"ActionDebugMapEditorFerryPort", "Debug", "Ferry port", false, false, "F"},
    {"ActionDebugMapEditorJunctionStation", "Debug", "Junction station", false, false, "J"},
    {"ActionDebugMapEditorRiver", "Debug", "River", false, false, "R"},
    {"ActionDebugMapEditorStream", "Debug", "Stream", false, false, "M"},
    {"ActionDebugMapEditorCountryBorder", "Debug", "Country border", false, false, "C"},
    {"ActionDebugMapEditorBoundary", "Debug", "Map boundary", false, false, "B"},
    {"ActionDebugMapEditorAssignTownNumbers", "Debug", "Assign destination", false, false, "N"},
    {"ActionDebugMapEditorClearSelection", "Debug", "Clear selection", false, false, "Esc"},
    {"ActionDebugMapEditorLoadOverlayImage", "Debug", "Load background map...", false, false, ""},
    {"ActionDebugMapEditorOverlayShiftLeft", "Debug", "Shift background map left", false, false,
     "Shift+Left"},
    {"ActionDebugMapEditorOverlayShiftRight", "Debug", "Shift background map right", false, false,
     "Shift+Right"},
    {"ActionDebugMapEditorOverlayShiftUp", "Debug", "Shift background map up", false, false, "Shift+Up"},
    {"ActionDebugMapEditorOverlayShiftDown", "Debug", "Shift background map down", false, false,
     "Shift+Down"},
    {"ActionDebugMapEditorOverlayEnlargeX", "Debug", "Enlarge background map horizontally", false, false,
     "Ctrl+Right"},
    {"ActionDebugMapEditorOverlayEnlargeY", "Debug", "Enlarge background map vertically", false, false,
     "Ctrl+Up"},
    {"ActionDebugMapEditorOverlayShrinkX", "Debug", "Shrink background map horizontally", false, false,
     "Ctrl+Left"},
    {"ActionDebugMapEditorOverlayShrinkY", "Debug", "Shrink background map vertically", false, false,
     "Ctrl+Down"},
    {"ActionDebugMapEditorCopySQL", "Debug", "Copy map as SQL", false, false, ""},
};

// The number of town entries made at start. UpdateFindTownMenu reuses them for whichever map is
// shown: it fills the first ones, hides the rest and drops towns beyond this number. The entries
// are numbered 0 to 71.
constexpr int kFindTownCount = 72;
// The same scheme for special destinations: a fixed stock of entries numbered 0 to 35, relabelled
// by UpdateSpecialDestinationMenu when the menu is set up for a game.
constexpr int kSpecialDestinationCount = 36;

// Puts n where the format names argument 0: "ActionGamePlayer%0:dConnected" with 3 gives
// "ActionGamePlayer3Connected". Creating and looking up a family must use the same format, because
// a version with .2d pads the number and so yields a different name.
std::string Numbered(const char* format, int n) {
    return Format(format, {n});
}

} // namespace

// Creates an action owned by the window and registers it twice: actionList_ keeps the order of
// creation for walks over the actions, actions_ serves the lookup by name. Names must be unique,
// since a second action of the same name would take over the lookup while the first stayed in the
// list.
QAction* TFormMain::AddAction(const std::string& name, const std::string& category,
                              const std::string& caption, bool enabled, bool checkable, int tag) {
    auto* action = new QAction(QString::fromStdString(caption), this);
    action->setObjectName(QString::fromStdString(name));
    action->setProperty("category", QString::fromStdString(category));
    // The tag tells a shared handler which entry was clicked: -1 for a single action, the index
    // for a member of a family. Some actions have it replaced later, for instance by a tile id, a
    // destination number or a help page number.
    action->setData(tag);
    action->setEnabled(enabled);
    action->setCheckable(checkable);
    addAction(action); // shortcuts work without a menu
    actionList_.push_back(action);
    actions_[name] = action;
    return action;
}

// The lookup used by handlers, menus and state updates. As it throws for an unknown name and the
// registering code stores newly created actions, callers get a usable pointer or an exception, not
// null.
QAction* TFormMain::Action(const std::string& name) const {
    const auto found = actions_.find(name);
    // Actions are named in code: a name that is not there is a mistake, never a state to ignore.
    if (found == actions_.end()) throw Error(Format("No action is named %0:s.", {name}));
    return found->second;
}

// Connects a handler that does not need to know its action. The call goes through RunReported
// together with the action, so handlers can throw. The lookup happens now, so a misspelt name
// shows at start and not at the first click. Calling this twice for one name makes both handlers
// run.
void TFormMain::OnTriggered(const std::string& name, std::function<void()> handler) {
    if (QAction* action = Action(name))
        connect(action, &QAction::triggered, this, [this, action, handler] { RunReported(action, handler); });
}

// Like OnTriggered, but hands the action to the handler. One handler can so serve a whole family
// and read from the action's data which player, town or destination is meant.
void TFormMain::OnTriggeredSender(const std::string& name, std::function<void(QAction*)> handler) {
    if (QAction* action = Action(name))
        connect(action, &QAction::triggered, this,
                [this, action, handler] { RunReported(action, [&] { handler(action); }); });
}

// Builds the actions in three steps whose order matters: first create them, then set the extra
// shortcuts, tooltips, data and groups, then connect the handlers. The later steps look actions up
// by name and would throw if the creation had not been done. CreateMenus needs the finished list
// for the same reason.
void TFormMain::CreateActions() {
    auto add = [this](const TActionDef& def) {
        QAction* action = AddAction(def.Name, def.Category, def.Caption, def.Enabled, def.Checkable, -1);
        if (*def.Shortcut) action->setShortcut(QKeySequence(QString::fromLatin1(def.Shortcut)));
    };
    // Adds count actions numbered from 0, each with its number as the tag. They start enabled;
    // whether the user can reach an entry is governed by its visibility and by the submenu that
    // holds it.
    auto family = [this](const char* format, const char* category, int count, bool visible, bool checkable,
                         const std::function<std::string(int)>& caption) {
        for (int i = 0; i < count; ++i) {
            QAction* action = AddAction(Numbered(format, i), category, caption(i), true, checkable, i);
            action->setVisible(visible);
        }
    };
    // For entries without a caption of their own yet: the name stands in as the text. Towns and
    // destinations get real captions when a map is known. The lambda keeps the format pointer and
    // not a copy, which is fine for string literals.
    auto ownName = [](const char* format) { return [format](int i) { return Numbered(format, i); }; };
    // Positions count from 0 in the code and from 1 for the user: position 0 reads "Player 1",
    // position 5 reads "Player 6".
    auto playerCaption = [](int i) { return Format("Player %0:d", {i + 1}); };

    for (const TActionDef& def : kHeadActions)
        add(def);
    // Made hidden, as no game has players yet. UpdatePlayerMenus shows as many of these entries as
    // the game has players.
    family("ActionViewFindTrainPlayer%0:d", "View", 6, false, false, playerCaption);
    add({"ActionViewFindTown", "View", "Find city", false, false, ""});
    family("ActionViewFindTown%0:.2d", "View", kFindTownCount, false, false,
           ownName("ActionViewFindTown%0:.2d"));
    add({"ActionGamePlayers", "Game", "Connected players", false, false, ""});
    family("ActionGamePlayer%0:dConnected", "Game", 6, false, true, playerCaption);
    add({"ActionGameDeclareBuildingStageClosed", "Game", "Declare building stage closed", false, false, ""});
    add({"ActionViewShowSpecialDestination", "View", "Show special destination", false, false, ""});
    family("ActionViewShowSpecialDestination%0:.2d", "View", kSpecialDestinationCount, false, true,
           ownName("ActionViewShowSpecialDestination%0:.2d"));
    add({"ActionViewShowAllSpecialDestinations", "View", "show all", true, true, ""});
    add({"ActionGameChangeActivePlayer", "Game", "Change active player", false, false, ""});
    family("ActionGameChangeActivePlayer%0:d", "Game", 6, false, true, playerCaption);
    // This family and the three after it are the per-player forms of the play actions. They start
    // visible, unlike the menu families, and CreateMenus puts none of them into a menu; playFamily
    // below connects them.
    family("ActionGameRollDicePlayer%0:d", "Game", 6, true, false, ownName("ActionGameRollDicePlayer%0:d"));
    family("ActionGameFinishTurnPlayer%0:d", "Game", 6, true, false,
           ownName("ActionGameFinishTurnPlayer%0:d"));
    family("ActionGameTerminalPlayer%0:d", "Game", 6, true, false, ownName("ActionGameTerminalPlayer%0:d"));
    family("ActionGameConfirmItineraryPlayer%0:d", "Game", 6, true, false,
           ownName("ActionGameConfirmItineraryPlayer%0:d"));
    for (const TActionDef& def : kTailActions)
        add(def);
    family("ActionGameModifyPlayer%0:d", "Game", 6, false, true, playerCaption);
    for (const TActionDef& def : kLastActions)
        add(def);

    // Position 0 gets Ctrl+1 and position 5 gets Ctrl+6, in step with the captions "Player 1" to
    // "Player 6".
    for (int i = 0; i < 6; ++i)
        Action(Numbered("ActionGameChangeActivePlayer%0:d", i))
            ->setShortcut(QKeySequence(QString("Ctrl+%1").arg(i + 1)));
    Action("ActionGameAddPlayer")->setToolTip("Add a new player to this game.");
    Action("ActionGameTerminal")->setToolTip("Determine terminal stations");
    Action("ActionGameFinishTurn")->setToolTip("Finish turn");
    // Replaces the tag -1: ActionHelpHelpExecute passes this number to HelpPagePath to find the
    // page to open. The rules action shares that handler and differs in the number alone.
    Action("ActionHelpFirstSteps")->setData(96);
    Action("ActionHelpRules")->setData(104);

    // Radio items: a click on the checked one keeps its mark (the window may still take every mark away).
    changePlayerGroup_ = new QActionGroup(this);
    changePlayerGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    // The order in the group carries meaning: ActionGameChangeActivePlayerExecute takes the index
    // of the clicked action in this group as the player's position. Adding the actions in another
    // order would select the wrong player.
    for (int i = 0; i < 6; ++i)
        changePlayerGroup_->addAction(Action(Numbered("ActionGameChangeActivePlayer%0:d", i)));
    // This group and mapGroup_ start empty, as their entries depend on what the client knows of
    // games and maps. UpdateMapsSubMenu fills the map group.
    sessionGroup_ = new QActionGroup(this);
    sessionGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    mapGroup_ = new QActionGroup(this);
    mapGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);

    // ---- handlers
    OnTriggered("ActionFileExit", [this] { ActionFileExitExecute(); });
    OnTriggered("ActionFileConnect", [this] { ActionFileConnectExecute(); });
    OnTriggered("ActionFileConnectToServer", [this] { ShowSidePanel(spConnectToServer, 1); });
    OnTriggered("ActionFileDisconnect", [this] { ActionFileDisconnectExecute(); });
    OnTriggered("ActionFileExportMap", [this] { ActionFileExportMapExecute(); });
    OnTriggered("ActionViewSessionPanel", [this] {
        // FindSidePanel gives the side on which a kind of panel is open, or 0 when it is not open.
        // That one value therefore answers both whether to hide and which side to hide.
        if (const int32_t side = FindSidePanel(spGameSessions))
            HideSidePanel(side);
        else
            ShowSidePanel(spGameSessions, 1);
    });
    OnTriggered("ActionViewHidePanel", [this] {
        HideSidePanel(1);
        HideSidePanel(2);
    });
    OnTriggered("ActionViewZoomFull", [this] {
        if (FMapRenderer) FMapRenderer->ResetView();
    });
    OnTriggered("ActionViewToggleChatPanel", [this] {
        if (Action("ActionViewToggleChatPanel")->isChecked())
            ShowChatPanel();
        else
            HideChatPanel();
    });
    OnTriggered("ActionViewToggleGamePlayPanel", [this] {
        if (Action("ActionViewToggleGamePlayPanel")->isChecked())
            ShowGamePlayPanel();
        else
            HideGamePlayPanel();
    });
    OnTriggered("ActionViewShowChatPanel", [this] { ShowChatPanel(); });
    OnTriggered("ActionViewHideChatPanel", [this] { HideChatPanel(); });
    OnTriggered("ActionViewShowGamePlayPanel", [this] { ShowGamePlayPanel(); });
    OnTriggered("ActionViewHideGamePlayPanel", [this] { HideGamePlayPanel(); });
    OnTriggered("ActionHelpAbout", [this] { ActionHelpAboutExecute(); });
    OnTriggeredSender("ActionHelpFirstSteps", [this](QAction* a) { ActionHelpHelpExecute(a); });
    OnTriggeredSender("ActionHelpRules", [this](QAction* a) { ActionHelpHelpExecute(a); });
    OnTriggered("ActionToolsOptions", [this] { ActionToolsOptionsExecute(); });
    OnTriggered("ActionGameNew", [this] { ActionGameNewExecute(); });
    OnTriggered("ActionGameRefreshSessions", [this] {
        client_.RequestSessionList();
        client_.RefreshActiveSession();
    });
    OnTriggered("ActionGameRename", [this] { ActionGameRenameExecute(); });
    OnTriggered("ActionGameAddPlayer", [this] { ActionGameAddPlayerExecute(); });
    OnTriggered("ActionGameDelete", [this] { ActionGameDeleteExecute(); });
    OnTriggered("ActionGameConnect", [this] { ActionGameConnectExecute(); });
    OnTriggered("ActionGameDisconnect", [this] { ActionGameDisconnectExecute(); });
    OnTriggered("ActionGameToggleConnect", [this] {
        // The check mark has already flipped: it shows what the user asks for.
        if (Action("ActionGameToggleConnect")->isChecked())
            ActionGameConnectExecute();
        else
            ActionGameDisconnectExecute();
        // Until the server has answered, the mark shows the game as it is.
        SetChecked("ActionGameToggleConnect", client_.IsSessionConnected(client_.GetActiveSessionID()));
    });
    OnTriggered("ActionGameStart", [this] { client_.SetSessionRunning(client_.GetActiveSessionID(), true); });
    OnTriggered("ActionGameStop", [this] { client_.SetSessionRunning(client_.GetActiveSessionID(), false); });
    OnTriggered("ActionGameToggleRunning", [this] {
        const TSessionID session = client_.GetActiveSessionID();
        // The new state is the opposite of what the client reports, not of the check mark, which
        // the click has already flipped. The next line puts the mark back in step with the client,
        // so a request that has not taken effect yet is not shown as done.
        client_.SetSessionRunning(session, !client_.IsSessionActive(session));
        SetChecked("ActionGameToggleRunning", client_.IsSessionActive(session));
    });
    OnTriggered("ActionGameInfo", [this] { ActionGameInfoExecute(); });
    OnTriggered("ActionGameSessionOptions", [this] { ActionGameSessionOptionsExecute(); });
    OnTriggered("ActionOtherSendChatMessage", [this] { client_.SendChatMessage(); });
    OnTriggered("ActionOtherSendDefaultAction", [this] { ActionOtherSendDefaultActionExecute(); });
    OnTriggered("ActionDebugCommunicationLog", [this] { ActionDebugCommunicationLogExecute(); });
    OnTriggered("ActionGameDeclareBuildingStageClosed", [this] {
        // The server knows this one declaration only; any other word is refused as unknown.
        const TSessionID session = client_.GetActiveSessionID();
        client_.SendDeclaration(session, client_.GetControlledPlayerID(), "ENDBUILDINGSTAGE");
    });
    OnTriggered("ActionGameChooseItinerary", [this] {
        AssembleItinerary(
            client_.GetPlayerEndTerminal(client_.GetActiveSessionID(), client_.GetControlledPlayerID())
                .TileID);
    });
    OnTriggered("ActionGameMoveTrain", [this] {
        const TSessionID session = client_.GetActiveSessionID();
        // The target is the end terminal common to the game. ActionGameChooseItinerary above
        // starts from the end terminal of the controlled player instead, so the two tiles come
        // from different queries.
        client_.SetPlayerTrainPosition(session, client_.GetControlledPlayerID(),
                                       client_.GetCommonEndTerminal(session).TileID);
    });

    // The play actions of the controlled player (tag -1) and of the player at a position (tag 0 to 5).
    auto player = [this](QAction* action) {
        // Worked out at the click and not when the handler is connected, so the same action
        // follows a change of the active game or of the controlled player.
        const int tag = action->data().toInt();
        const TSessionID session = client_.GetActiveSessionID();
        return tag < 0 ? client_.GetControlledPlayerID() : client_.GetPlayerIDAt(session, tag);
    };
    // Connects one piece of work to a main action and its six per-player forms. With main
    // "ActionGameRollDice" these are ActionGameRollDice itself, for the controlled player, and
    // ActionGameRollDicePlayer0 to ActionGameRollDicePlayer5, for the players at positions 0 to 5.
    // The families must have been created with the same names.
    auto playFamily = [&](const std::string& main, const std::function<void(TSessionID, TPlayerID)>& run) {
        // Captures player and run by value: both are locals of CreateActions or its helper and are
        // gone by the time the user clicks. A capture by reference would dangle.
        auto handler = [this, player, run](QAction* action) {
            run(client_.GetActiveSessionID(), player(action));
        };
        OnTriggeredSender(main, handler);
        for (int i = 0; i < 6; ++i)
            OnTriggeredSender(Numbered((main + "Player%0:d").c_str(), i), handler);
    };
    playFamily("ActionGameRollDice", [this](TSessionID s, TPlayerID p) { client_.RollDice(s, p); });
    playFamily("ActionGameFinishTurn", [this](TSessionID s, TPlayerID p) { client_.FinishTurn(s, p); });
    playFamily("ActionGameTerminal",
               [this](TSessionID s, TPlayerID p) { client_.SetPlayerRacing(s, p, true); });
    playFamily("ActionGameConfirmItinerary",
               [this](TSessionID s, TPlayerID p) { client_.ConfirmItinerary(s, p); });
    // The per-player menu entries are connected once, hidden ones included. Later updates change
    // their state and visibility but not their connections.
    for (int i = 0; i < 6; ++i) {
        OnTriggeredSender(Numbered("ActionGameModifyPlayer%0:d", i),
                          [this](QAction* a) { ActionGameModifyPlayerExecute(a); });
        OnTriggeredSender(Numbered("ActionGameChangeActivePlayer%0:d", i),
                          [this](QAction* a) { ActionGameChangeActivePlayerExecute(a); });
        OnTriggeredSender(Numbered("ActionGamePlayer%0:dConnected", i),
                          [this](QAction* a) { ActionGamePlayerConnectedExecute(a); });
        OnTriggeredSender(Numbered("ActionViewFindTrainPlayer%0:d", i),
                          [this](QAction* a) { ActionViewFindTrainPlayerExecute(a); });
    }
    // Connected once for the whole stock. UpdateFindTownMenu only swaps the data and the caption,
    // so a new map needs no reconnecting and handlers do not pile up.
    for (int i = 0; i < kFindTownCount; ++i)
        OnTriggeredSender(Numbered("ActionViewFindTown%0:.2d", i),
                          [this](QAction* a) { ActionViewFindTownExecute(a); });
    for (int i = 0; i < kSpecialDestinationCount; ++i)
        OnTriggeredSender(Numbered("ActionViewShowSpecialDestination%0:.2d", i),
                          [this](QAction* a) { ActionViewShowSpecialDestinationExecute(a); });
    OnTriggeredSender("ActionViewShowAllSpecialDestinations",
                      [this](QAction* a) { ActionViewShowAllSpecialDestinationsExecute(a); });
    // Works on the finished list, so it must come after the last AddAction. The prefix also
    // matches ActionDebugMapEditor itself, so switching the editor goes through MapEditorCommand
    // as well.
    for (QAction* action : actionList_) {
        const std::string name = action->objectName().toStdString();
        if (!StartsText("ActionDebugMapEditor", name)) continue;
        OnTriggeredSender(name, [this](QAction* a) { MapEditorCommand(a); });
        // Single keys belong to the map view: typed into a text field they stay text.
        if (!action->shortcut().isEmpty()) {
            // A shortcut of this kind fires when a widget that holds the action has the focus.
            // AddAction gave the action to the window, so it is taken away there and given to the
            // map view. The window remains its owner, and FMapControl must exist before
            // CreateActions runs.
            action->setShortcutContext(Qt::WidgetShortcut);
            removeAction(action);
            FMapControl->addAction(action);
        }
    }
}

// Adds a submenu that takes its caption, enabled state and visibility from a registered action.
// That action is not itself placed in the menu; it is the handle by which the rest of the window
// controls the submenu. SetEnabled on "ActionViewFindTown", for example, greys the whole town
// submenu.
QMenu* TFormMain::AddSubmenu(QMenu* parent, const std::string& actionName) {
    QAction* action = Action(actionName);
    QMenu* menu = parent->addMenu(action->text());
    QAction* item = menu->menuAction();
    // The changed signal reports later changes, not the present state, so the state is copied once
    // by hand. Without this, a submenu whose action starts disabled would be open to the user
    // until the first change.
    item->setEnabled(action->isEnabled());
    item->setVisible(action->isVisible());
    // The submenu's item follows its action, which the rules enable and caption.
    connect(action, &QAction::changed, item, [action, item, menu] {
        item->setEnabled(action->isEnabled());
        item->setVisible(action->isVisible());
        menu->setTitle(action->text());
    });
    return menu;
}

// Builds the menu bar from the registered actions, so it must run after CreateActions. The menus
// and the separator that later code fills, shows or hides are kept in members; the others are
// reached through their actions.
void TFormMain::CreateMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    auto items = [this](QMenu* menu, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            // Compared as a std::string because comparing two char pointers would compare
            // addresses, not text.
            if (std::string(name) == "-")
                menu->addSeparator();
            else
                menu->addAction(Action(name));
        }
    };
    // Adds the whole family, hidden entries too. A Qt menu leaves out invisible actions, so later
    // updates show and hide entries without touching the menu.
    auto numbered = [this](QMenu* menu, const char* format, int count) {
        for (int i = 0; i < count; ++i)
            menu->addAction(Action(Numbered(format, i)));
    };

    QMenu* file = bar->addMenu("File");
    items(file, {"ActionFileConnectToServer", "ActionFileDisconnect", "-", "ActionFileExportMap", "-",
                 "ActionFileExit"});

    QMenu* view = bar->addMenu("View");
    items(view,
          {"ActionViewSessionPanel", "ActionViewToggleGamePlayPanel", "ActionViewToggleChatPanel", "-"});
    numbered(AddSubmenu(view, "ActionViewFindTown"), "ActionViewFindTown%0:.2d", kFindTownCount);
    QMenu* special = AddSubmenu(view, "ActionViewShowSpecialDestination");
    numbered(special, "ActionViewShowSpecialDestination%0:.2d", kSpecialDestinationCount);
    items(special, {"-", "ActionViewShowAllSpecialDestinations"});
    numbered(AddSubmenu(view, "ActionViewFindTrain"), "ActionViewFindTrainPlayer%0:d", 6);
    items(view, {"-", "ActionViewZoomFull"});

    QMenu* game = bar->addMenu("Game");
    items(game, {"ActionGameNew"});
    // Stays empty here. The pointer is kept so that the entries for the games can be added at run
    // time; menuGameMap_ below does the same for the maps.
    menuGameSessions_ = AddSubmenu(game, "ActionGameSessions");
    menuGameSessions_->setObjectName("MenuGameSessions");
    items(game, {"ActionGameRefreshSessions", "-", "ActionGameRename"});
    menuGameMap_ = AddSubmenu(game, "ActionGameMaps");
    menuGameMap_->setObjectName("MenuGameMap");
    QMenu* modify = AddSubmenu(game, "ActionGameModifyPlayer");
    numbered(modify, "ActionGameModifyPlayer%0:d", 6);
    // Divides the players from "Add player". It starts hidden because no player entry is visible
    // yet, and UpdatePlayerMenus shows it once the game has a player.
    menuGameModifyPlayerSeparator_ = modify->addSeparator();
    menuGameModifyPlayerSeparator_->setObjectName("MenuGameModifyPlayerSeparator");
    menuGameModifyPlayerSeparator_->setVisible(false);
    items(modify, {"ActionGameAddPlayer"});
    items(game, {"ActionGameDelete", "-", "ActionGameToggleConnect", "ActionGameToggleRunning"});
    numbered(AddSubmenu(game, "ActionGamePlayers"), "ActionGamePlayer%0:dConnected", 6);
    items(game, {"-", "ActionGameInfo", "ActionGameSessionOptions"});

    QMenu* play = bar->addMenu("Play");
    numbered(AddSubmenu(play, "ActionGameChangeActivePlayer"), "ActionGameChangeActivePlayer%0:d", 6);
    items(play, {"-", "ActionGameRollDice", "ActionGameTerminal", "ActionGameConfirmItinerary",
                 "ActionGameMoveTrain", "ActionGameFinishTurn", "-", "ActionGameDeclareBuildingStageClosed"});

    QMenu* tools = bar->addMenu("Tools");
    items(tools, {"ActionToolsOptions"});

    QMenu* help = bar->addMenu("Help");
    items(help, {"ActionHelpFirstSteps", "ActionHelpRules", "-", "ActionHelpAbout"});

    menuDebug_ = bar->addMenu("Debug");
    menuDebug_->setObjectName("MenuDebug");
    items(menuDebug_, {"ActionDebugRunAssertionScript", "ActionDebugCommunicationLog", "ActionGameStart",
                       "ActionGameStop"});
    // Made directly on the menu and not through AddAction, so it is in neither actionList_ nor
    // actions_, and Action would throw for its name. Its handler is wrapped in RunReported by hand
    // for that reason.
    QAction* stage = menuDebug_->addAction("Change stage");
    stage->setObjectName("MenuDebugStageChange");
    connect(stage, &QAction::triggered, this, [this, stage] {
        RunReported(stage, [this] {
            if (Hooks.StageDialog) Hooks.StageDialog(this, 2, {});
        });
    });
    menuDebug_->addAction("Start encryption");
    items(menuDebug_, {"ActionDebugMapEditorClearMap", "ActionDebugMapEditor",
                       "ActionDebugMapEditorLoadOverlayImage", "ActionDebugMapEditorCopySQL"});
    // The menu bar shows a menu through its menuAction, so that is what gets hidden. The
    // visibility of the QMenu itself is that of the opened popup and would not remove the entry
    // from the bar.
    menuDebug_->menuAction()->setVisible(false);
}

// ---- handlers ---------------------------------------------------------------------------------------

void TFormMain::ActionFileExitExecute() {
    // Saved first, while the application is still fully running; quit then asks the event loop to
    // end.
    SaveKnownServers();
    QApplication::quit();
}

// With the connect panel open, its input is taken over first, and a refused port ends the attempt
// before anything has changed. Without the panel, the client connects with the settings it already
// has.
void TFormMain::ActionFileConnectExecute() {
    if (const int32_t side = FindSidePanel(spConnectToServer)) {
        // The cast relies on FindSidePanel having just named the side that holds a panel of this
        // kind.
        auto* panel = static_cast<TPanelConnectToServer*>(GetSidePanel(side));
        if (!panel->BeginConnect()) {
            RunError("Error", "The port must be a number from 1 to 65535.");
            return;
        }
    }
    // Reached after the port check, so a user with a wrong port can still use the action.
    SetEnabled("ActionFileConnectToServer", false);
    client_.Connect();
}

void TFormMain::ActionFileDisconnectExecute() {
    // The notice may come at once or with the connection's end: either way it was asked for.
    disconnectAsked_ = client_.IsConnected();
    // Must come after the flag is set: once this call has run, IsConnected may already be false
    // and a wanted disconnect would look like a lost connection. Without a connection the flag
    // becomes false and no notice is expected.
    client_.Disconnect();
    SetEnabled("ActionFileDisconnect", false);
}

// Checks in the order the user should meet them: is there a map, which file, did the drawing work.
// An empty file name counts as cancelled and shows nothing. A failed drawing returns false and
// gets the general text, while an exception brings its own reason.
void TFormMain::ActionFileExportMapExecute() {
    if (!AskExportFileName) return;
    // Asked before the file: without a map the drawing would fail and blame the graphics.
    if (!FMapRenderer || client_.GetActiveMapName().empty() || !FMapControl->isVisibleTo(this)) {
        RunError("Export map", "There is no map to export.");
        return;
    }
    const std::string file = AskExportFileName();
    if (file.empty()) return;
    bool done = false;
    try {
        done = FMapRenderer->RenderToBitmap(file, MapExportPixelsPerUnit);
    } catch (const std::exception& error) {
        // The picture was drawn but not written: the user needs that reason, not the graphics one.
        RunError("Error", error.what());
        return;
    }
    if (!done) RunError("Error", MapExportFailedText);
}

void TFormMain::ActionHelpHelpExecute(QAction* sender) {
    if (sender && OpenHelpPage) OpenHelpPage(HelpPagePath(sender->data().toInt()));
}

// The dialog comes from a hook, and an empty result means it was cancelled; in both that case and
// without a hook nothing is sent.
void TFormMain::ActionGameNewExecute() {
    if (!Hooks.NewGameDialog) return;
    const std::optional<TNewGameValues> values = Hooks.NewGameDialog(this);
    if (!values) return;
    std::vector<TTolvaneClient::TNewPlayer> players(values->Players.begin(), values->Players.end());
    // Cuts or extends the list to the chosen number of players, kept within 0 to 6. A count of 4
    // with two entries adds two default ones, and a count of 9 gives 6. The clamp comes before the
    // cast because a negative count would turn into a huge size.
    players.resize(static_cast<size_t>(std::clamp(values->PlayerCount, 0, 6)));
    client_.CreateSession(values->GameName, values->MapName, values->ConfigureGame, players);
}

void TFormMain::ActionGameRenameExecute() {
    const TSessionID session = client_.GetActiveSessionID();
    const std::string name = client_.GetSessionName(session);
    if (!AskText) return;
    // A cancelled box, or the name unchanged, sends nothing.
    const std::optional<std::string> text = AskText("Rename game", "Enter a name for this game:", name);
    if (!text || *text == name) return;
    client_.SetSessionName(session, *text);
}

// The dialog is given suggestions and changes the same values object, so what is read afterwards
// is the user's input. It returns false when the user does not confirm, and then no player is
// added.
void TFormMain::ActionGameAddPlayerExecute() {
    TPlayerValues values;
    values.PlayerColor = client_.NewPlayerColor();
    values.ControlPlayer = true;
    values.NewPlayer = true;
    if (Hooks.PlayerDialog && Hooks.PlayerDialog(this, values))
        client_.AddPlayer(values.PlayerName, values.PlayerColor, values.ControlPlayer, values.ComputerPlayer);
    SetChecked("ActionGameAddPlayer", false);
}

// Lets the user edit the player at the position in the entry's tag. The dialog starts from the
// client's present values, and after confirmation the colour, name, connection and computer
// setting are all passed on, whether changed or not.
void TFormMain::ActionGameModifyPlayerExecute(QAction* sender) {
    if (!sender || !sender->isEnabled()) return;
    const TSessionID session = client_.GetActiveSessionID();
    const TPlayerID player = client_.GetPlayerIDAt(session, sender->data().toInt());
    // The entry's mark shows whether this client plays the player, not the click that opened the dialog.
    sender->setChecked(client_.IsPlayerConnected(session, player));
    TPlayerValues values;
    values.PlayerColor = client_.GetPlayerColor1(session, player);
    values.PlayerName = client_.GetPlayerName(session, player);
    values.ControlPlayer = client_.IsPlayerConnected(session, player);
    values.ComputerPlayer = client_.IsPlayerAI(session, player);
    if (!Hooks.PlayerDialog || !Hooks.PlayerDialog(this, values)) return;
    client_.SetPlayerColor1(session, player, values.PlayerColor);
    client_.SetPlayerName(session, player, values.PlayerName);
    client_.SetPlayerConnected(session, player, values.ControlPlayer);
    client_.SetPlayerAI(session, player, values.ComputerPlayer);
}

// Keeps to one info window: while gameInfoWindow_ is set, the existing one is brought to the
// front. raise changes the stacking and activateWindow asks for the focus, so both are needed.
void TFormMain::ActionGameInfoExecute() {
    if (gameInfoWindow_) {
        gameInfoWindow_->raise();
        gameInfoWindow_->activateWindow();
        return;
    }
    if (!Hooks.CreateGameInfoWindow) return;
    QWidget* window = Hooks.CreateGameInfoWindow(this);
    if (!window) return;
    window->setObjectName("GameInfoWindow");
    gameInfoWindow_ = window;
    window->show();
}

void TFormMain::ActionGameSessionOptionsExecute() {
    if (Hooks.SessionOptionsDialog) Hooks.SessionOptionsDialog(this);
}

// The steps after the dialog run whether or not it was confirmed, since its result is not looked
// at. They bring the panels, the login name and the map drawing in line with the settings as they
// now stand.
void TFormMain::ActionToolsOptionsExecute() {
    if (Hooks.ProgramOptionsDialog) Hooks.ProgramOptionsDialog(this);
    UpdateSidePanels();
    client_.ClearMapDisplayLists();
    client_.SetLogin(FSettings->ReadStringDefault("Login", ""));
    if (FMapRenderer) {
        // The order matters: drop the old resources, prepare the active map anew, rebuild the
        // exterior layer, then ask for a repaint. Repainting earlier would draw from what has just
        // been freed.
        FMapRenderer->FreeResources();
        FMapRenderer->PrepareMap(client_.GetActiveMapName());
        FMapObjects->BuildExteriorLayer();
        FMapRenderer->Invalidate();
    }
}

void TFormMain::ActionGameConnectExecute() {
    // The seats a double click on the game takes: on a server the others are other people's, whom a click
    // here must not lock out; another seat is the player's to pick by its name.
    const TSessionID session = client_.GetActiveSessionID();
    // The free seats are passed on to SeatsToTake, which picks from them those to be connected.
    // Both lists are needed below: free seats with none to take is the case where the user must
    // choose by hand.
    const std::vector<TPlayerID> free = client_.GetFreeSeats(session);
    const std::vector<TPlayerID> taken = client_.SeatsToTake(session, free);
    // At most one message appears, and the first reason that applies wins: seats held by others,
    // then no free seat, then free seats of which none was the user's. The message does not stop
    // the connecting below; with nothing to take, that loop sends nothing.
    if (const std::string held = client_.SeatsHeldByOthersText(session); !held.empty())
        ShowToastMessage(TTolvaneClient::kToastInfo, held);
    else if (const std::string full = client_.NoFreeSeatText(session); !full.empty())
        ShowToastMessage(TTolvaneClient::kToastInfo, full);
    else if (taken.empty() && !free.empty())
        ShowToastMessage(
            TTolvaneClient::kToastInfo,
            "None of the free seats of this game was yours: choose the player to play in Game \xE2\x9E\x9C "
            "Connected players.");
    for (const TPlayerID player : taken)
        client_.SetPlayerConnected(session, player, true);
}

void TFormMain::ActionGameDeleteExecute() {
    const TSessionID session = client_.GetActiveSessionID();
    // A game that the client does not report as exclusive is left alone without a message, and
    // before the question is asked.
    if (!client_.IsSessionExclusive(session)) return;
    // A game without a name is shown by its number in the question, so the user can still tell
    // which one is meant.
    const std::string name = client_.GetSessionName(session);
    // The game goes for every player of it, and nothing brings it back: one click must not do that.
    if (!RunYesNo(
            "Delete game",
            Format("Delete the game \"%0:s\"? It is removed for all its players and cannot be restored.",
                   {name.empty() ? std::to_string(session) : name})))
        return;
    client_.DeleteSession();
}

void TFormMain::ActionGameDisconnectExecute() {
    client_.SetSessionConnected(client_.GetActiveSessionID(), false);
}

void TFormMain::ActionGameChangeActivePlayerExecute(QAction* sender) {
    // Clears the marks and then sets the clicked one, so the result does not depend on what was
    // marked before. setChecked does not emit triggered, so this does not call the handler again.
    for (int i = 0; i < 6; ++i)
        SetChecked(Numbered("ActionGameChangeActivePlayer%0:d", i), false);
    sender->setChecked(true);
    // The position in the group equals the player's position because CreateActions added the
    // entries in that order: the entry "Player 3" has index 2.
    const int index = static_cast<int>(changePlayerGroup_->actions().indexOf(sender));
    const TSessionID session = client_.GetActiveSessionID();
    client_.SetControlledPlayerID(client_.GetPlayerIDAt(session, index));
    // The controlled player is read back from the client and not taken from the click, so the
    // actions match the player the client really controls now.
    UpdatePlayerActions(session, client_.GetControlledPlayerID());
}

// Finds the player's position by comparing the sender with the six entries. The request is the
// opposite of the client's present state, not of the mark, which the click has already flipped.
void TFormMain::ActionGamePlayerConnectedExecute(QAction* sender) {
    const TSessionID session = client_.GetActiveSessionID();
    for (int i = 0; i < 6; ++i) {
        if (Action(Numbered("ActionGamePlayer%0:dConnected", i)) != sender) continue;
        const TPlayerID player = client_.GetPlayerIDAt(session, i);
        client_.SetPlayerConnected(session, player, !client_.IsPlayerConnected(session, player));
        // The server's answer moves the mark; a refusal leaves it as it was.
        sender->setChecked(client_.IsPlayerConnected(session, player));
    }
}

// An empty name means there is no default action at this moment and nothing happens. Otherwise
// trigger runs the chosen action through its connected handler, error reporting included, as if
// the user had clicked it.
void TFormMain::ActionOtherSendDefaultActionExecute() {
    const TSessionID session = client_.GetActiveSessionID();
    const std::string name = DefaultActionName(client_, session, client_.GetControlledPlayerID());
    if (QAction* action = name.empty() ? nullptr : Action(name)) action->trigger();
}

// Opens the panel for a game that is running or can be started, and does nothing when the panel is
// already on side 1. The status is requested after the panel has been opened.
void TFormMain::ShowGamePlayPanel() {
    const TSessionID session = client_.GetActiveSessionID();
    if (!client_.IsSessionRunning(session) && !client_.CanSessionStart(session)) return;
    if (GetSidePanelKind(1) == spGamePlay) return;
    // With this setting, plain Return replaces the Ctrl+Return from the table. The change is made
    // when the panel opens, so the setting takes effect at the next opening.
    if (FSettings->ReadBoolDefault("DefaultActionIsReturn", false))
        Action("ActionOtherSendDefaultAction")->setShortcut(QKeySequence(Qt::Key_Return));
    ShowSidePanel(spGamePlay, 1);
    client_.RequestSessionStatus();
}

void TFormMain::HideGamePlayPanel() {
    // Side 1 is shared with other panels such as the game list. Without this check, hiding the
    // play panel would close whichever panel is there.
    if (GetSidePanelKind(1) == spGamePlay) HideSidePanel(1);
}

void TFormMain::ShowChatPanel() {
    // Opens on side 2, but the check covers both sides, so a chat that is already open is not
    // opened a second time.
    if (!FindSidePanel(spChat)) ShowSidePanel(spChat, 2);
}

void TFormMain::HideChatPanel() {
    if (const int32_t side = FindSidePanel(spChat)) HideSidePanel(side);
}

// Switches by the panel's real state and not by the check mark, so it also works when called from
// code. The mark and the saved setting are brought in line at the end.
void TFormMain::ActionDebugCommunicationLogExecute() {
    // isVisibleTo leaves out whether the window itself is on screen. isVisible would report false
    // while the window is still hidden, and a panel already switched on would be taken for closed.
    const bool show = !logPanel_->isVisibleTo(this);
    logPanel_->setVisible(show);
    if (show) {
        logWidth_ = FSettings->ReadIntegerDefault("CommunicationLogWidth", 100);
        LayoutSplitter();
        // The client reports its traffic only while the log is open; closing the log clears both
        // callbacks, so nothing is collected for a hidden panel.
        client_.OnCommandSent = [this](TTolvaneClient&, int32_t, const std::string& text) {
            LogCommandSent(text);
        };
        client_.OnReplyReceived = [this](TTolvaneClient&, int32_t, const std::string& text) {
            LogReplyReceived(text);
        };
    } else {
        client_.OnCommandSent = nullptr;
        client_.OnReplyReceived = nullptr;
    }
    Action("ActionDebugCommunicationLog")->setChecked(show);
    FSettings->WriteBool("CommunicationLog", show);
}

// ---- menus built at run time ------------------------------------------------------------------------

void TFormMain::UpdateMapsSubMenu() {
    int n = 0;
    for (const std::string& name : client_.GetMapNames()) {
        QAction* action = new QAction(QString::fromStdString(MenuCaption(name)), this);
        action->setObjectName(QString::fromStdString(Numbered("ActionGameMap%0:d", n++)));
        action->setProperty("category", "Game");
        // The id travels in the action's data because the caption has been through MenuCaption and
        // may differ from the map's name. It is stored as qulonglong, and ChangeMap reads it back
        // with toULongLong.
        action->setData(static_cast<qulonglong>(client_.GetMapID(name)));
        action->setCheckable(true);
        // The group is exclusive, so marking one map takes the mark from the one before.
        mapGroup_->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, action] { RunReported(action, [&] { ChangeMap(action); }); });
        actionList_.push_back(action);
        actions_[action->objectName().toStdString()] = action;
        mapActions_.push_back(action);
        menuGameMap_->addAction(action);
    }
}

void TFormMain::ChangeMap(QAction* sender) {
    // The action carries the map id, whichever widget triggered it.
    if (!sender) return;
    const std::string name = client_.GetMapNameByID(static_cast<TMapID>(sender->data().toULongLong()));
    // An id for which the client has no name sends nothing.
    if (!name.empty()) client_.SetSessionMap(client_.GetActiveSessionID(), name);
}

// Compares captions and not names, so the name first goes through MenuCaption, as it did when the
// entry was made. The first match in list order is returned, or null when the map has no entry, so
// callers must check.
QAction* TFormMain::FindMapAction(const std::string& mapName) const {
    const QString caption = QString::fromStdString(MenuCaption(mapName));
    for (QAction* action : actionList_)
        if (action->objectName().startsWith("ActionGameMap") && action->text() == caption) return action;
    return nullptr;
}

void TFormMain::ConnectToSession(QAction* sender) {
    if (sender) client_.SetSessionConnected(static_cast<TSessionID>(sender->data().toULongLong()), true);
}

// Fills the stock of town entries from the start and clears those left over. With 50 terminals,
// entries 0 to 49 are shown and 50 to 71 hidden; with 80, the loop stops after 72.
void TFormMain::UpdateFindTownMenu(TSessionID sessionID) {
    const std::string map = client_.GetSessionMapName(sessionID);
    int n = 0;
    for (const TTerminal& terminal : client_.GetMapTownTerminals(map)) {
        if (n >= kFindTownCount) break;
        QAction* action = Action(Numbered("ActionViewFindTown%0:.2d", n++));
        // Replaces the index tag with the tile id, so the handler gets its tile from the action
        // and need not know the order of the towns.
        action->setData(static_cast<qulonglong>(terminal.TileID));
        // The format takes its arguments out of order: argument 1, the number, is printed first
        // with two digits, then argument 0, the name. Number 7 therefore gives a caption starting
        // with "07".
        action->setText(QString::fromStdString(MenuCaption(Format(
            "%1:.2d %0:s", {client_.GetMapTileName(map, terminal.TileID), ToNumber(terminal.Number)}))));
        action->setVisible(true);
    }
    // Greys the whole submenu through AddSubmenu's link when the game is not connected or its map
    // has no towns.
    SetEnabled("ActionViewFindTown", client_.IsSessionConnected(sessionID) && n > 0);
    for (int i = n; i < kFindTownCount; ++i) {
        QAction* action = Action(Numbered("ActionViewFindTown%0:.2d", i));
        // Clears the tile id as well as the caption, so a hidden entry does not keep a tile of an
        // earlier map.
        action->setData(0);
        action->setText(QString());
        action->setVisible(false);
    }
}

// Works like UpdateFindTownMenu, but the data is the destination number. If the map has the
// numbers 3 and 10, entry 0 gets 3, entry 1 gets 10, and entries 2 to 35 are hidden.
void TFormMain::UpdateSpecialDestinationMenu(TSessionID sessionID) {
    const std::string map = client_.GetSessionMapName(sessionID);
    const TTileNumbers numbers = client_.GetMapSpecialDestinationNumbers(map);
    int n = 0;
    // Walks the numbers upwards, so the menu is sorted by number. The second condition keeps n
    // within the stock of entries, since Action would throw for a name beyond it.
    for (int number = 0; number <= 72 && n < kSpecialDestinationCount; ++number) {
        const auto value = static_cast<TTileNumber>(number);
        if (!numbers.Contains(value)) continue;
        QAction* action = Action(Numbered("ActionViewShowSpecialDestination%0:.2d", n++));
        action->setData(number);
        action->setText(
            QString::fromStdString(MenuCaption(client_.GetMapSpecialDestinationName(map, value))));
        // A mark left from the previous contents would claim that this destination is already
        // shown. The handler reacts to triggered, which setChecked does not emit, so clearing the
        // mark does not run it.
        action->setChecked(false);
        action->setVisible(true);
    }
    SetEnabled("ActionViewShowSpecialDestination", client_.IsSessionConnected(sessionID) && n > 0);
    SetChecked("ActionViewShowAllSpecialDestinations", false);
    for (int i = n; i < kSpecialDestinationCount; ++i) {
        QAction* action = Action(Numbered("ActionViewShowSpecialDestination%0:.2d", i));
        action->setText(QString());
        action->setChecked(false);
        action->setVisible(false);
    }
}

// ---- enabling ----------------------------------------------------------------------------------------

void TFormMain::ApplyStates(const std::vector<TActionState>& states) {
    for (const TActionState& state : states) {
        SetEnabled(state.Name, state.Enabled);
        if (state.Checked) SetChecked(state.Name, *state.Checked);
    }
}

// Goes through Action, so a misspelt name throws. A real change also makes the action emit
// changed, which is how submenus built by AddSubmenu follow.
void TFormMain::SetEnabled(const std::string& name, bool enabled) {
    if (QAction* action = Action(name)) action->setEnabled(enabled);
}

void TFormMain::SetChecked(const std::string& name, bool checked) {
    if (QAction* action = Action(name)) action->setChecked(checked);
}

void TFormMain::SetVisible(const std::string& name, bool visible) {
    if (QAction* action = Action(name)) action->setVisible(visible);
}

// There is one set of actions and it describes the active game, so news about another game must
// not change it.
void TFormMain::UpdateActions(TSessionID sessionID) {
    if (sessionID != client_.GetActiveSessionID()) return;
    ApplyStates(SessionActionStates(client_, sessionID));
}

// Players outside positions 0 to 5 have no entries and are skipped. A change to the controlled
// player also refreshes the side panels.
void TFormMain::UpdatePlayerActions(TSessionID sessionID, TPlayerID playerID) {
    const int32_t index = PlayerPosition(sessionID, playerID);
    if (index < 0) return;
    const bool controlled = playerID == client_.GetControlledPlayerID();
    ApplyStates(PlayerActionStates(client_, sessionID, playerID, index, controlled));
    if (controlled) UpdateSidePanels();
}

// Fits the player menus to a game. A game the client does not have counts as having no players,
// which hides the player entries and disables the submenus that need a player.
void TFormMain::UpdatePlayerMenus(TSessionID sessionID) {
    const bool exists = client_.HasSession(sessionID);
    const bool connected = client_.IsSessionConnected(sessionID);
    const int32_t n = exists ? client_.GetSessionPlayerCount(sessionID) : 0;
    // Depends on the connection and not on the number of players, because this submenu also holds
    // "Add player", which a game without players needs.
    SetEnabled("ActionGameModifyPlayer", connected);
    menuGameModifyPlayerSeparator_->setVisible(n > 0);
    // A game takes at most six players, and new ones only while it is neither running nor
    // finished.
    SetEnabled("ActionGameAddPlayer",
               n < 6 && !client_.IsSessionRunning(sessionID) && !client_.IsSessionFinished(sessionID));
    SetEnabled("ActionGamePlayers", exists && n > 0);
    SetEnabled("ActionGameChangeActivePlayer", connected && n > 0);
    SetEnabled("ActionViewFindTrain", n > 0);
    // Entry i is shown when there are at least i + 1 players: with three players, entries 0 to 2
    // are visible and 3 to 5 hidden.
    for (int i = 0; i < 6; ++i) {
        SetVisible(Numbered("ActionGameModifyPlayer%0:d", i), n >= i + 1);
        SetVisible(Numbered("ActionGamePlayer%0:dConnected", i), n >= i + 1);
        SetVisible(Numbered("ActionGameChangeActivePlayer%0:d", i), n >= i + 1);
        SetVisible(Numbered("ActionViewFindTrainPlayer%0:d", i), n >= i + 1);
    }
    // Comes after the visibility is settled and lets PlayerChanged handle the players one by one.
    for (const TPlayerID player : client_.GetSessionPlayerIDs(sessionID))
        PlayerChanged(sessionID, player);
}

// Turns the client's index into a menu position. Whatever has no entry, an unknown player or an
// index above 5, becomes -1, so callers need one test and cannot build a name that Action would
// refuse.
int32_t TFormMain::PlayerPosition(TSessionID sessionID, TPlayerID playerID) {
    const int32_t index = client_.IndexOfPlayer(sessionID, playerID);
    return index >= 0 && index <= 5 ? index : -1;
}

// Switches off the main play actions. The per-player forms, such as ActionGameRollDicePlayer0, are
// separate actions and keep their state.
void TFormMain::DisablePlayActions() {
    for (const char* name :
         {"ActionGameBuildTracks", "ActionGameConfirmItinerary", "ActionGameFinishTurn",
          "ActionGameChooseItinerary", "ActionGameMoveTrain", "ActionGameRollDice", "ActionGameTerminal"})
        SetEnabled(name, false);
}

// Leaves no player marked, which the exclusive group permits from code though not by a click. The
// entries stay visible, and the submenu's own action is not touched.
void TFormMain::DisableChangePlayerEntries() {
    for (int i = 0; i < 6; ++i) {
        QAction* action = Action(Format("ActionGameChangeActivePlayer%0:d", {i}));
        action->setEnabled(false);
        action->setChecked(false);
    }
}

} // namespace tolvane
