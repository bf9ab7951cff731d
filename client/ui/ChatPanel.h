#pragma once
// The side panel with the chat of the active game session and the line the user is typing.

#include "base/Ids.h"
#include "client/ui/SidePanel.h"

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QLineEdit;
class QScrollArea;
class QToolButton;

namespace tolvane {

class TBBCode;
class TTolvaneClient;

class TPanelChat : public TSidePanel {
    Q_OBJECT
public:
    // sendAction is what the send button and the Enter key run (the main window's send action); it may be
    // null.
    TPanelChat(TTolvaneClient& client, QAction* sendAction, QWidget* parent = nullptr);
    ~TPanelChat() override;

    // Hands the messages not yet shown to the renderer. The chat starts again from the list's first message
    // when the active session changed or the list got shorter (it is emptied when a session is opened).
    void UpdateView() override;

    void ChatMessageTextChange();
    void PaintBox1Resize();

    TBBCode& BBCode() const { return *FBBCode; }
    // The number of the newest message handed to the renderer, counted from the first since the list was
    // emptied.
    int64_t LastMessageIndex() const { return FLastMessageIndex; }
    // The bytes of message text handed to the renderer so far: the work a flood of messages costs.
    int64_t LaidOutBytes() const { return laidOutBytes_; }

    QScrollArea* ScrollBox1 = nullptr;
    QWidget* PaintBox1 = nullptr;
    QLineEdit* ChatMessageText = nullptr;
    QToolButton* ChatMessageSend = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The paint box takes the viewport's width and the chat's height.
    void FitPaintBox();
    // The message at the index of the cache's list.
    void AddMessage(int64_t index);
    // No message drawn, on a picture one row tall.
    void ClearPicture();
    // Leaves out the oldest messages while the chat is taller than the renderer's picture.
    void ShowTheNewestThatFit();
    // Runs a change of the picture, which may pass through a picture one row tall, without that counting
    // as the player's scrolling: afterwards the view shows the newest message again if it followed them,
    // else it keeps its place.
    void KeepScrollPlace(const std::function<void()>& change);
    // The player's scrolling: only a view at the bottom follows the new messages.
    void ScrollBarMoved();

    TTolvaneClient& client_;
    std::unique_ptr<TBBCode> FBBCode;
    int64_t FLastMessageIndex = -1;
    int64_t firstShownIndex_ = 0; // the oldest message handed to the renderer
    int64_t laidOutBytes_ = 0;
    TSessionID shownSessionID_ = 0;
    int32_t laidOutWidth_ = -1;
    bool followNewest_ = true;
    bool changingPicture_ = false;
};

} // namespace tolvane
