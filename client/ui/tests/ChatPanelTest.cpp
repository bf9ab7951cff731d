// The chat panel: what each message becomes in the chat picture, when the chat starts again, and the
// line the user types.

#include "client/ui/ChatPanel.h"
#include "base/Format.h"
#include "client/net/Limits.h"
#include "client/ui/BBCode.h"
#include "client/ui/tests/DialogTestSupport.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>
#include <memory>
#include <set>

namespace tolvane {
namespace {

using namespace tolvane::testing;
using Lines = std::vector<std::string>;

class ChatPanelTest : public TDialogTest {
protected:
    ChatPanelTest() {
        QObject::connect(&send, &QAction::triggered, [this] { client.SendChatMessage(); });
        client.SetClientID(8);
        panel.BBCode().ResourceFolder = ClientDataFolder();
        panel.resize(300, 400);
    }

    std::string TimeOf(uint32_t index) const {
        const TDateTimeParts parts = DecodeDateTime(client.GetChatMessageTime(index));
        return Format("%.2d:%.2d:%.2d ", {parts.Hour, parts.Minute, parts.Second});
    }

    // The items' texts; a picture reads "<img>".
    Lines Texts() const {
        Lines texts;
        for (const auto& item : panel.BBCode().Items())
            texts.push_back(item->Image ? "<img>" : item->Text);
        return texts;
    }

    // This client plays in the session: one of its players is connected here.
    void Open(TSessionID sessionID) {
        client.DoSetPlayerExists(sessionID, 99, true);
        client.DoSetPlayerConnected(sessionID, 99, true);
        client.FlushGameEvents();
        sent.clear();
    }

    struct TShownPiece {
        std::string Text;
        QRect Bounds;
    };
    // The laid-out texts as the player reads them: a whole item, or each piece of one broken over lines.
    std::vector<TShownPiece> ShownPieces() const {
        std::vector<TShownPiece> shown;
        for (const auto& item : panel.BBCode().Items()) {
            if (item->Image) continue;
            if (item->Pieces.empty()) shown.push_back({item->Text, item->Bounds});
            for (const TBBCode::TPiece& piece : item->Pieces)
                shown.push_back({item->Text.substr(piece.Start, piece.Length), piece.Bounds});
        }
        return shown;
    }

    void KeyUp(Qt::Key key) {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::sendEvent(panel.ChatMessageText, &release);
    }

    QAction send{"Send"};
    TPanelChat panel{client, &send};
};

TEST_F(ChatPanelTest, SendersAreShownAsTheyStandAndMessagesAsMarkup) {
    ActiveSession(3, {});
    client.AddChatMessage(5, "[img]/etc/passwd[/img] :) [b]", "[b]hi[/b] :)");
    client.AddChatMessage(8, "Me", "ok");
    panel.UpdateView();
    const auto& items = panel.BBCode().Items();
    ASSERT_EQ(Texts(), (Lines{TimeOf(0), "[img]/etc/passwd[/img] :) [b]", ": ", "", "hi", " ", "", "<img>",
                              TimeOf(1), "you", ": ok"}))
        << "each line: time, sender, text";
    EXPECT_TRUE(items[1]->FontStyle.Contains(fsBold));
    EXPECT_EQ(items[1]->Image, nullptr);
    EXPECT_FALSE(items[2]->FontStyle.Contains(fsBold)) << "the sender's text opens no tag";
    EXPECT_TRUE(items[4]->FontStyle.Contains(fsBold));
    EXPECT_TRUE(items[8]->NewLine);
    EXPECT_TRUE(items[9]->FontStyle.Contains(fsItalic));
    EXPECT_TRUE(items[9]->FontStyle.Contains(fsBold));

    panel.UpdateView();
    EXPECT_EQ(items.size(), 11u) << "nothing new, nothing added";
    EXPECT_EQ(panel.LastMessageIndex(), 1);
}

// A message shows the second it came in, cut rather than rounded, whenever the panel gets round to it: the
// sender's own message, which comes back from the server like everybody else's, reads as another's that
// came in the same instant.
TEST_F(ChatPanelTest, AMessageShowsTheSecondItCameIn) {
    ActiveSession(3, {});
    const struct {
        int Millisecond;
        const char* Shown;
    } cases[] = {{0, "23:59:58 "}, {500, "23:59:58 "}, {999, "23:59:58 "}};
    for (const auto& c : cases) {
        const TDateTime came = LocalToUTC(EncodeDateTime(2026, 12, 16, 23, 59, 58, c.Millisecond));
        client.AddChatMessage(5, "Bo", "hello", came);
        client.AddChatMessage(8, "Me", "hello", came);
    }
    panel.UpdateView();
    Lines times;
    for (const std::string& text : Texts())
        if (text.size() == 9 && text[2] == ':') times.push_back(text);
    Lines expected;
    for (const auto& c : cases)
        expected.insert(expected.end(), 2, c.Shown);
    EXPECT_EQ(times, expected);
}

// A chat taller than the renderer's picture shows its newest messages; the oldest give way.
TEST_F(ChatPanelTest, AChatTooTallForThePictureShowsItsNewestMessages) {
    ActiveSession(3, {});
    client.AddChatMessage(5, "Bo", "hello");
    panel.UpdateView();
    std::string flood;
    for (int i = 0; i < 5000; ++i)
        flood += "a\n";
    client.AddChatMessage(5, "Bo", flood);
    client.AddChatMessage(5, "Bo", "newest");
    panel.UpdateView();
    const auto& items = panel.BBCode().Items();
    ASSERT_FALSE(items.empty());
    EXPECT_FALSE(panel.BBCode().Overflowed());
    EXPECT_EQ(items.back()->Text, ": newest");
    EXPECT_EQ(items.back()->Bottom(), panel.BBCode().Height()) << "placed and drawn";
    EXPECT_EQ(items.front()->Text, TimeOf(2)) << "the older messages left out";
    EXPECT_EQ(panel.PaintBox1->height(), panel.BBCode().Height());
    EXPECT_EQ(panel.LastMessageIndex(), 2);

    client.AddChatMessage(5, "Bo", "one more");
    panel.UpdateView();
    EXPECT_EQ(items.back()->Text, ": one more");
    EXPECT_EQ(items.front()->Text, TimeOf(2)) << "nothing more left out while the rest fits";

    // Alone too tall, a message shows as much of itself as fits.
    client.ClearChatMessages();
    client.AddChatMessage(5, "Bo", flood);
    panel.UpdateView();
    EXPECT_TRUE(panel.BBCode().Overflowed());
    EXPECT_EQ(items.front()->Text, TimeOf(0));
    EXPECT_LE(panel.PaintBox1->height(), TBBCode::kMaxHeight);
}

// A flood of long messages costs the window work in proportion to what it shows, not to what was sent: each
// message reaches the renderer cut, and the picture goes on showing the newest as the oldest are dropped.
TEST_F(ChatPanelTest, AFloodOfLongMessagesCostsTheWindowBoundedWork) {
    ActiveSession(3, {});
    std::string longText;
    for (int i = 0; i < 40000; ++i)
        longText += "word ";
    const int64_t messages = static_cast<int64_t>(kMaxChatMessages) + 24;
    for (int64_t i = 0; i < messages; ++i) {
        client.AddChatMessage(5, "Bo", Format("%0:d ", {i}) + longText);
        panel.UpdateView();
    }
    QCoreApplication::processEvents();
    const int64_t shown =
        static_cast<int64_t>(kMaxShownChatLength + std::string(TTolvaneCache::kChatCutMark).size());
    // Laying the newest out again when the picture is full costs at most as much again.
    EXPECT_LE(panel.LaidOutBytes(), 2 * messages * shown)
        << "per message " << panel.LaidOutBytes() / messages;
    EXPECT_EQ(panel.LastMessageIndex(), messages - 1);
    const auto& items = panel.BBCode().Items();
    ASSERT_FALSE(items.empty());
    const std::string& newest = items.back()->Text;
    EXPECT_EQ(newest.rfind(": " + std::to_string(messages - 1) + " word", 0), 0u) << "the newest shown";
    EXPECT_TRUE(newest.ends_with(TTolvaneCache::kChatCutMark)) << "with its mark";
    EXPECT_EQ(client.GetChatMessageCount(), static_cast<int32_t>(kMaxChatMessages));
}

TEST_F(ChatPanelTest, TheChatStartsAgainForAnotherSessionOrAReopenedOrEmptiedList) {
    const auto refill = [this] {
        client.ClearChatMessages();
        client.AddChatMessage(5, "Bo", "a");
        client.AddChatMessage(5, "Bo", "b");
    };
    struct TCase {
        const char* Name;
        std::function<void()> Change;
        Lines Shown;
    };
    const TCase cases[] = {
        {"another session",
         [&] {
             client.DoSetSessionExists(4, true);
             client.DoSetActiveSessionID(4);
             refill();
         },
         {"a", "b", "new"}},
        {"the session reopened",
         [&] {
             client.DoSetSessionConnected(3, false);
             client.ClearChatMessages();
             panel.UpdateView();
             Open(3);
             refill();
         },
         {"a", "b", "new"}},
        {"the list emptied", [this] { client.ClearChatMessages(); }, {"new"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ActiveSession(3, {});
        Open(3);
        client.ClearChatMessages();
        client.AddChatMessage(5, "Ann", "one");
        client.AddChatMessage(5, "Ann", "two");
        panel.UpdateView();
        ASSERT_EQ(Texts().size(), 6u);

        c.Change();
        client.AddChatMessage(5, "Bo", "new");
        panel.UpdateView();
        Lines expected;
        for (uint32_t i = 0; i < c.Shown.size(); ++i)
            expected.insert(expected.end(), {TimeOf(i), "Bo", ": " + c.Shown[i]});
        EXPECT_EQ(Texts(), expected);
        EXPECT_EQ(panel.LastMessageIndex(), static_cast<int32_t>(c.Shown.size()) - 1);
    }
}

// A new message comes into view at the bottom; a player who scrolled up to read stays where he is, and
// follows again once back at the bottom. The window lays itself out between the messages, as it does in play.
TEST_F(ChatPanelTest, TheNewestMessageComesIntoViewUnlessThePlayerScrolledUp) {
    client.DoSetActiveSessionID(5);
    panel.resize(300, 150);
    ShowUnmapped(panel);
    QScrollBar* bar = panel.ScrollBox1->verticalScrollBar();
    const auto say = [&](const std::string& text) {
        client.AddChatMessage(5, "Bo", text);
        panel.UpdateView();
        QCoreApplication::processEvents();
    };
    for (int i = 0; i < 30; ++i)
        client.AddChatMessage(5, "Bo", Format("message %0:d", {i}));
    panel.UpdateView();
    QCoreApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0) << "more than the panel shows";
    EXPECT_EQ(bar->value(), bar->maximum()) << "of " << bar->maximum();
    say("one more");
    EXPECT_EQ(bar->value(), bar->maximum()) << "the newest in view, of " << bar->maximum();

    bar->triggerAction(QAbstractSlider::SliderToMinimum); // the player scrolls up to read
    QCoreApplication::processEvents();
    say("while reading");
    EXPECT_EQ(bar->value(), 0) << "scrolled up: left there";

    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QCoreApplication::processEvents();
    say("back at the bottom");
    EXPECT_EQ(bar->value(), bar->maximum()) << "following again, of " << bar->maximum();

    // A new width lays the chat out again: the view stays at the newest.
    panel.resize(220, 150);
    QCoreApplication::processEvents();
    say("narrower");
    EXPECT_EQ(bar->value(), bar->maximum()) << "after a new width, of " << bar->maximum();
}

// A message wider than the panel wraps to the panel's width: at its blanks, and inside a word only when the
// word is wider than the panel. The sender's name and the text start on one line, every line stays within
// the panel, nothing of the text is lost, and a new width lays it out again.
TEST_F(ChatPanelTest, ALongMessageWrapsToThePanelsWidth) {
    std::string twoByteWords; // 400 bytes, as another player's client may send
    for (int i = 0; i < 44; ++i)
        twoByteWords += "\xC3\xBC"
                        "berall ";
    twoByteWords += "ende";
    ASSERT_EQ(twoByteWords.size(), 400u);
    struct TCase {
        const char* Name;
        std::string Text;
        bool LongWord;
    };
    const TCase cases[] = {
        {"a sentence",
         "Has anyone found a way across the mountains to the northern towns yet? I would like to see "
         "whether the new line pays off before the operating stage begins.",
         false},
        {"400 bytes of two-byte letters", twoByteWords, false},
        {"a word wider than the panel", "see " + std::string(120, 'w') + " end", true},
    };
    ActiveSession(3, {});
    panel.resize(300, 400);
    ShowUnmapped(panel);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        panel.resize(300, 400);
        client.ClearChatMessages();
        panel.UpdateView();
        client.AddChatMessage(5, "Bo", c.Text);
        panel.UpdateView();
        QCoreApplication::processEvents();

        const auto check = [&](int panelWidth) {
            const int width = panel.ScrollBox1->viewport()->width();
            EXPECT_LE(width, panelWidth);
            EXPECT_EQ(panel.PaintBox1->width(), width);
            const std::vector<TShownPiece> pieces = ShownPieces();
            std::string joined;
            std::set<int> tops;
            for (const TShownPiece& piece : pieces) {
                joined += piece.Text;
                tops.insert(piece.Bounds.top());
                EXPECT_LE(piece.Bounds.left() + piece.Bounds.width(), width) << '"' << piece.Text << '"';
            }
            EXPECT_EQ(joined, TimeOf(0) + "Bo" + ": " + c.Text) << "the whole text";
            // Time, name and the first words on the first line.
            EXPECT_GE(pieces.size(), 4u);
            if (pieces.size() >= 4) {
                EXPECT_EQ(pieces[1].Text, "Bo");
                EXPECT_EQ(pieces[2].Bounds.top(), pieces[1].Bounds.top());
                EXPECT_EQ(pieces[2].Text.rfind(": " + c.Text.substr(0, 3), 0), 0u) << pieces[2].Text;
                EXPECT_GT(pieces[3].Bounds.top(), pieces[2].Bounds.top());
                EXPECT_EQ(pieces[3].Bounds.left(), 0);
            }
            // At blanks, unless a word is wider than the line.
            size_t wordPieces = 0;
            for (size_t i = 2; i + 1 < pieces.size(); ++i) {
                const bool inWord = pieces[i].Text.back() == 'w' && pieces[i + 1].Text.front() == 'w';
                wordPieces += inWord ? 1 : 0;
                if (!c.LongWord) {
                    EXPECT_EQ(pieces[i].Text.back(), ' ') << '"' << pieces[i].Text << '"';
                }
            }
            EXPECT_EQ(wordPieces > 0, c.LongWord);
            EXPECT_EQ(panel.PaintBox1->height(), panel.BBCode().Height());
            return tops.size();
        };
        const size_t wide = check(300);
        EXPECT_GT(wide, 1u) << "wrapped";

        panel.resize(180, 400);
        QCoreApplication::processEvents();
        const size_t narrow = check(180);
        EXPECT_GT(narrow, wide) << "a narrower panel takes more lines";

        panel.resize(300, 400);
        QCoreApplication::processEvents();
        EXPECT_EQ(check(300), wide) << "and as many as before at the first width";
    }
}

TEST_F(ChatPanelTest, TheLineIsUsableOnlyInAnOpenedSession) {
    panel.UpdateView();
    EXPECT_FALSE(panel.ChatMessageText->isEnabled()) << "no session";
    ActiveSession(3, {});
    panel.UpdateView();
    EXPECT_FALSE(panel.ChatMessageText->isEnabled()) << "only watching the list";
    Open(3);
    panel.UpdateView();
    EXPECT_TRUE(panel.ChatMessageText->isEnabled());
}

TEST_F(ChatPanelTest, EnterSendsLikeTheButtonAndOtherKeysOnlyKeepTheDraft) {
    ActiveSession(3, {});
    Open(3);
    panel.UpdateView();
    TypeText(panel.ChatMessageText, "hello");
    KeyUp(Qt::Key_O);
    EXPECT_EQ(client.GetChatMessageDraft(), "hello");
    EXPECT_TRUE(sent.empty());

    KeyUp(Qt::Key_Return);
    EXPECT_EQ(sent, (Lines{"SID 3 CHAT \"hello\""}));
    panel.UpdateView();
    EXPECT_EQ(panel.ChatMessageText->text(), "") << "the sent draft was cleared";
}

TEST_F(ChatPanelTest, ANewWidthLaysTheChatOutAgain) {
    ActiveSession(3, {});
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "word [i]x[/i] ";
    client.AddChatMessage(5, "Ann", text);
    ShowUnmapped(panel);
    panel.UpdateView();
    const auto width = [this] { return panel.BBCode().Bitmap().width(); };
    const auto height = [this] { return panel.BBCode().Bitmap().height(); };
    ASSERT_TRUE(WaitUntil([&] { return width() > 200; }, 5000));
    const int wide = height();

    panel.resize(120, 400);
    ASSERT_TRUE(WaitUntil([&] { return width() <= 120; }, 5000));
    EXPECT_GT(height(), wide);
    EXPECT_EQ(panel.PaintBox1->height(), height());
    panel.resize(300, 400);
    ASSERT_TRUE(WaitUntil([&] { return width() > 200; }, 5000));
    EXPECT_EQ(height(), wide) << "and shorter again";
}

} // namespace
} // namespace tolvane
