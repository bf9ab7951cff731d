#include "client/ui/StageBanner.h"

#include "client/ui/tests/ShownTextSupport.h"
#include "client/ui/tests/StandaloneWindowsSupport.h"
#include "settings/VersionInfo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>

namespace tolvane {
namespace {

const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kBlack(0, 0, 0);
const QColor kYellow(0xFF, 0xFF, 0);

bool IsSilver(const TStarShape* s) {
    return s->BrushColor() == kSilver && s->PenColor() == kSilver;
}
bool IsPassed(const TStarShape* s) {
    return s->BrushColor() == kBlack && s->PenColor() == kYellow;
}

class StageBannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::WindowsApplication();
        form = new TFormGameStageChange;
        form->StarSoundFile = "/nonexistent/star.wav";
        form->FirstPlaceName = "Anna";
        form->SecondPlaceName = "Ben";
        form->ThirdPlaceName = "Cleo";
    }
    void TearDown() override { delete form.data(); }

    QPointer<TFormGameStageChange> form;
};

TEST_F(StageBannerTest, EachStageMarksTheStarsBeforeItAndBlinksItsOwnBeforeTheTextsAppear) {
    struct TCase {
        std::vector<int> Stages;
        int Active; // 1 .. 3
        std::string Label1, Label2, Label3, Label4;
        bool Trophy;
    };
    const TCase cases[] = {
        {{1}, 1, "BUILDING STAGE", "You are now in", "", "", false},
        {{1, 2}, 2, "OPERATING STAGE", "You are now in", "", "", false},
        {{1, 2, 3}, 3, "Anna", "", "Ben", "Cleo", true},
        {{3}, 3, "Anna", "", "Ben", "Cleo", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label1);
        delete form.data();
        SetUp();
        for (int stage : c.Stages)
            form->SetStage(stage);
        TStarShape* stars[] = {form->Shape1, form->Shape2, form->Shape3};
        ASSERT_EQ(form->ActiveStar(), stars[c.Active - 1]);
        form->Animated = true;
        form->show();
        EXPECT_TRUE(form->Timer1->isActive());
        EXPECT_EQ(form->Timer1->interval(), 333);
        EXPECT_FALSE(form->Label1->isVisible());
        for (int s = 0; s < c.Active - 1; ++s)
            EXPECT_TRUE(IsPassed(stars[s])) << s;
        for (int s = c.Active; s < 3; ++s)
            EXPECT_TRUE(IsSilver(stars[s])) << s;

        // Thirteen ticks: silver on every third, black with a yellow rim between.
        for (int t = 0; t <= 12; ++t) {
            EXPECT_FALSE(form->Label1->isVisible()) << t;
            form->Timer1Timer();
            if (t < 12) {
                EXPECT_EQ(IsSilver(form->ActiveStar()), t % 3 == 0) << t;
            }
        }
        EXPECT_FALSE(form->Timer1->isActive());
        EXPECT_EQ(form->TimerTag(), 13);
        EXPECT_TRUE(IsPassed(form->ActiveStar()));
        for (QLabel* label :
             std::initializer_list<QLabel*>{form->Label1, form->Label2, form->Label3, form->Label4})
            EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(form->Label1->text().toStdString(), c.Label1);
        EXPECT_EQ(form->Label2->text().toStdString(), c.Label2);
        EXPECT_EQ(form->Label3->text().toStdString(), c.Label3);
        EXPECT_EQ(form->Label4->text().toStdString(), c.Label4);
        EXPECT_EQ(form->Image2->isVisible(), c.Trophy);
    }
}

TEST_F(StageBannerTest, WithoutAnimationTheStageShowsAtOnceAndNothingBlinks) {
    form->SetStage(2);
    form->show();
    EXPECT_TRUE(form->Label1->isVisible());
    EXPECT_EQ(form->Label1->text(), "OPERATING STAGE");
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(IsSilver(form->Shape2));
    EXPECT_FALSE(form->PlayStarSound()); // no sound file
}

// Restoring the minimised application makes the window system show the banner again: the stage must
// not blink or chime a second time.
TEST_F(StageBannerTest, RestoringTheMinimisedBannerDoesNotStartItAgain) {
    form->SetStage(1);
    form->Animated = true;
    form->show();
    for (int t = 0; t <= 12; ++t)
        form->Timer1Timer();
    ASSERT_TRUE(form->Label1->isVisible());
    ASSERT_FALSE(form->Timer1->isActive());

    form->showMinimized();
    form->showNormal();
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(form->Label1->isVisible());
    EXPECT_EQ(form->TimerTag(), 13);
}

TEST_F(StageBannerTest, TheCaptionIsTheProductName) {
    ASSERT_FALSE(GetProductName().empty()) << "the test program carries the client's version information";
    EXPECT_EQ(form->windowTitle().toStdString(), GetProductName());
}

TEST_F(StageBannerTest, OkClosesAndFreesTheWindow) {
    form->StarSoundFile = testing::ClientDataFolder() + "/star.wav"; // plays where there is an audio output
    form->SetStage(1);
    form->Animated = true;
    form->show();
    form->Button1->click();
    EXPECT_TRUE(testing::WaitUntil([&] { return form.isNull(); }));
}

// Escape works the OK button: the same result, and the window is freed.
TEST_F(StageBannerTest, EscapeClosesLikeOk) {
    form->SetStage(2);
    form->show();
    int result = -1;
    QObject::connect(form.data(), &QDialog::finished, [&result](int r) { result = r; });
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(form.data(), &escape);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(testing::WaitUntil([&] { return form.isNull(); }));
}

TEST(StageBannerSound, TheChimeIsAShortWaveFile) {
    std::ifstream in(testing::ClientDataFolder() + "/star.wav", std::ios::binary);
    ASSERT_TRUE(in.good());
    char header[12] = {};
    in.read(header, sizeof header);
    EXPECT_EQ(std::string(header, 4), "RIFF");
    EXPECT_EQ(std::string(header + 8, 4), "WAVE");
}

// Where the box puts a label, in the box's coordinates.
QRect PlaceIn(QWidget* box, QWidget* widget) {
    return QRect(widget->mapTo(box, QPoint(0, 0)), widget->size());
}

// Where the trophy's picture is painted: centred in its label.
QRect TrophyIn(TFormGameStageChange* box) {
    const QSize picture = box->Image2->pixmap().size();
    QRect trophy(QPoint(0, 0), picture);
    trophy.moveCenter(PlaceIn(box, box->Image2).center());
    return trophy;
}

// Shows the box as the main window does and lets the blinking run out, so that the texts show.
void ShowAfterTheBlinking(TFormGameStageChange* box) {
    box->Animated = true;
    box->show();
    for (int t = 0; t <= TFormGameStageChange::kLastTick; ++t)
        box->Timer1Timer();
    QApplication::processEvents();
    box->layout()->activate();
    QApplication::processEvents();
}

// The stage name or the first winner stands under the middle star; the second and third winners stand left
// and right of the trophy, level with it.
TEST_F(StageBannerTest, TheTextsStandUnderTheMiddleStarAndBesideTheTrophy) {
    for (const int stage : {2, 3}) {
        SCOPED_TRACE(stage);
        delete form.data();
        SetUp();
        form->SetStage(stage);
        ShowAfterTheBlinking(form);
        ASSERT_TRUE(form->Label1->isVisible());
        const auto centreX = [&](QWidget* w) { return w->mapTo(form, w->rect().center()).x(); };
        EXPECT_NEAR(centreX(form->Label1), centreX(form->Shape2), 2);
        EXPECT_EQ(form->Label1->ShownText(), form->Label1->text()) << "shown whole";
        if (stage == 3) {
            const QRect trophy = TrophyIn(form);
            const QRect second = PlaceIn(form, form->Label3);
            const QRect third = PlaceIn(form, form->Label4);
            EXPECT_LE(second.right(), trophy.left());
            EXPECT_GE(third.left(), trophy.right());
            EXPECT_NEAR(second.center().y(), trophy.center().y(), 2);
            EXPECT_NEAR(third.center().y(), trophy.center().y(), 2);
        }
    }
}

// A long name (46 characters of three words, the first in capitals as the main window gives it) is cut at
// its end with an ellipsis within its place: never over the trophy, never past the box's edge. The box is as
// wide as with short names and stays on the screen, also once the names have appeared after the blinking.
TEST_F(StageBannerTest, LongNamesAreCutAtTheirEndWithinTheirPlacesAndTheBoxStaysOnTheScreen) {
    const std::string longName = "Wilhelmina Abernathy-Featherstonehaugh Smythes";
    ASSERT_EQ(longName.size(), 46u);
    form->SetStage(3);
    ShowAfterTheBlinking(form);
    const int shortWidth = form->width();

    delete form.data();
    SetUp();
    form->FirstPlaceName = "WILHELMINA ABERNATHY-FEATHERSTONEHAUGH SMYTHES";
    form->SecondPlaceName = longName;
    form->ThirdPlaceName = longName;
    form->SetStage(3);
    ShowAfterTheBlinking(form);
    EXPECT_EQ(form->width(), shortWidth);
    const QRect screen = form->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(form->frameGeometry()))
        << form->frameGeometry().x() << " " << form->frameGeometry().width();
    EXPECT_TRUE(screen.contains(QRect(form->Button1->mapToGlobal(QPoint(0, 0)), form->Button1->size())));
    const QRect box = form->rect();
    const QRect trophy = TrophyIn(form);
    for (TElidedLabel* label : {form->Label1, form->Label3, form->Label4}) {
        SCOPED_TRACE(label == form->Label1 ? "first" : label == form->Label3 ? "second" : "third");
        ASSERT_TRUE(label->isVisible());
        const QRect place = PlaceIn(form, label);
        EXPECT_TRUE(box.contains(place)) << place.x() << " " << place.width();
        EXPECT_FALSE(place.intersects(trophy));
        const QString shown = label->ShownText();
        ASSERT_TRUE(shown.endsWith(QStringLiteral("\u2026"))) << shown.toStdString();
        EXPECT_GT(shown.size(), 6) << "the name's start is readable";
        EXPECT_TRUE(label->text().startsWith(shown.chopped(1))) << shown.toStdString();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    }
}

TEST_F(StageBannerTest, TheWinnersNamesShowAsTheyStand) {
    form->FirstPlaceName = "<i>ANNA</i>";
    form->SecondPlaceName = "<i>Ben</i>";
    form->ThirdPlaceName = "<i>Cleo</i>";
    form->SetStage(3);
    const testing::TLabelsShowing labels = testing::LabelsShowing(*form, "<i>");
    EXPECT_EQ(labels.Count, 3);
    EXPECT_EQ(labels.ReadAsMarkup, std::vector<std::string>{});
}

} // namespace
} // namespace tolvane
