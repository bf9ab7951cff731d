#include "client/ui/ChatPanel.h"

#include "base/DateTime.h"
#include "base/Format.h"
#include "client/net/TolvaneClient.h"
#include "client/ui/BBCode.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane {

namespace {

std::string TimeText(TDateTime time) {
    const TDateTimeParts parts = DecodeDateTime(time);
    return Format("%.2d:%.2d:%.2d", {parts.Hour, parts.Minute, parts.Second});
}

} // namespace

TPanelChat::TPanelChat(TTolvaneClient& client, QAction* sendAction, QWidget* parent)
    : TSidePanel(parent), client_(client) {
    setObjectName("PanelChat");
    setWindowTitle("Chat");

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName("ScrollBox1");
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->verticalScrollBar()->setSingleStep(10);
    ScrollBox1->setWidgetResizable(false);
    PaintBox1 = new QWidget;
    PaintBox1->setObjectName("PaintBox1");
    PaintBox1->installEventFilter(this);
    ScrollBox1->setWidget(PaintBox1);
    ScrollBox1->viewport()->installEventFilter(this);

    ChatMessageText = new QLineEdit(this);
    ChatMessageText->setObjectName("ChatMessageText");
    ChatMessageText->setPlaceholderText("type chat message here");
    ChatMessageText->installEventFilter(this);
    connect(ChatMessageText, &QLineEdit::textEdited, this, &TPanelChat::ChatMessageTextChange);
    ChatMessageSend = new QToolButton(this);
    ChatMessageSend->setObjectName("ChatMessageSend");
    ChatMessageSend->setAutoRaise(true);
    if (sendAction) ChatMessageSend->setDefaultAction(sendAction);

    auto* line = new QHBoxLayout;
    line->addWidget(ChatMessageText, 1);
    line->addWidget(ChatMessageSend);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ScrollBox1, 1);
    layout->addLayout(line);

    FBBCode = std::make_unique<TBBCode>(PaintBox1);
    // The scroll area sets the bar's range whenever the picture or the view changes size, also from the
    // event loop after a message was added: a view that follows the newest is kept at the bottom then.
    QScrollBar* bar = ScrollBox1->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { ScrollBarMoved(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
        if (followNewest_) bar->setValue(bar->maximum());
    });
    FitPaintBox();
}

TPanelChat::~TPanelChat() = default;

void TPanelChat::UpdateView() {
    const TSessionID active = client_.GetActiveSessionID();
    ChatMessageText->setEnabled(active != 0 && client_.IsSessionConnected(active));

    // Messages are numbered from the first since the list was emptied; the oldest may have been dropped.
    const int64_t first = client_.GetChatMessagesDropped();
    const int64_t end = first + client_.GetChatMessageCount();
    KeepScrollPlace([&] {
        // The cache's list belongs to the active session and is emptied when a session is opened or left.
        if (active != shownSessionID_ || end <= FLastMessageIndex) {
            shownSessionID_ = active;
            FLastMessageIndex = first - 1;
            firstShownIndex_ = first;
            followNewest_ = true;
            ClearPicture();
        }
        for (int64_t number = std::max(FLastMessageIndex + 1, first); number < end; ++number)
            AddMessage(number - first);
        FLastMessageIndex = end - 1;
        ShowTheNewestThatFit();
        FitPaintBox();
    });

    const QString draft = QString::fromStdString(client_.GetChatMessageDraft());
    if (ChatMessageText->text() != draft) ChatMessageText->setText(draft);
}

void TPanelChat::AddMessage(int64_t i) {
    const auto index = static_cast<uint32_t>(i);
    const std::string text = client_.GetChatMessageText(index);
    laidOutBytes_ += static_cast<int64_t>(text.size());
    FBBCode->AddText(TimeText(client_.GetChatMessageTime(index)) + " ");
    // A sender's name is the remote client's text: shown as it stands, never read as markup.
    if (client_.GetChatMessageTag(index) == static_cast<int32_t>(client_.GetClientID()))
        FBBCode->AddLiteral("you", TFontStyles{fsBold, fsItalic});
    else
        FBBCode->AddLiteral(client_.GetChatMessageSender(index));
    FBBCode->AddText(": " + text, true);
}

void TPanelChat::ShowTheNewestThatFit() {
    // The newest messages matter most: the older three quarters are left out until the rest fits the
    // picture. Long messages wrap over many lines and fill the picture after a few: leaving out only half
    // would lay the newest out again for about every other message of a flood. Those the cache dropped are
    // left out then too.
    while (FBBCode->Overflowed() && firstShownIndex_ < FLastMessageIndex) {
        const int64_t first = client_.GetChatMessagesDropped();
        firstShownIndex_ += std::max<int64_t>(1, (FLastMessageIndex + 1 - firstShownIndex_) * 3 / 4);
        firstShownIndex_ = std::max(firstShownIndex_, first);
        ClearPicture();
        for (int64_t number = firstShownIndex_; number <= FLastMessageIndex; ++number)
            AddMessage(number - first);
    }
}

void TPanelChat::KeepScrollPlace(const std::function<void()>& change) {
    if (changingPicture_) {
        change();
        return;
    }
    QScrollBar* bar = ScrollBox1->verticalScrollBar();
    const int place = bar->value();
    changingPicture_ = true;
    change();
    changingPicture_ = false;
    bar->setValue(followNewest_ ? bar->maximum() : place);
}

void TPanelChat::ScrollBarMoved() {
    if (changingPicture_) return;
    const QScrollBar* bar = ScrollBox1->verticalScrollBar();
    followNewest_ = bar->value() >= bar->maximum();
}

void TPanelChat::ClearPicture() {
    PaintBox1->resize(PaintBox1->width(), 1); // the picture starts as tall as its control
    FBBCode->Clear();
}

void TPanelChat::ChatMessageTextChange() {
    client_.SetChatMessageDraft(ChatMessageText->text().toStdString());
}

void TPanelChat::PaintBox1Resize() {
    FBBCode->Resize();
    ShowTheNewestThatFit();
}

void TPanelChat::FitPaintBox() {
    KeepScrollPlace([this] {
        const int32_t width = std::max(1, ScrollBox1->viewport()->width());
        if (width != laidOutWidth_) {
            // A new width lays the chat out again from a one-line picture, so it can get shorter.
            laidOutWidth_ = width;
            PaintBox1->resize(width, 1);
            PaintBox1Resize();
        }
        const int32_t height = std::max(1, FBBCode->Height());
        if (PaintBox1->height() != height) PaintBox1->resize(width, height);
    });
}

void TPanelChat::showEvent(QShowEvent* event) {
    TSidePanel::showEvent(event);
    if (ChatMessageText->isEnabled()) ChatMessageText->setFocus();
}

bool TPanelChat::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PaintBox1 && event->type() == QEvent::Paint) {
        QPainter painter(PaintBox1);
        FBBCode->Paint(painter);
        return true;
    }
    if (watched == ScrollBox1->viewport() && event->type() == QEvent::Resize) FitPaintBox();
    if (watched == ChatMessageText && event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ChatMessageSend->defaultAction())
            ChatMessageSend->defaultAction()->trigger();
    }
    return TSidePanel::eventFilter(watched, event);
}

} // namespace tolvane
