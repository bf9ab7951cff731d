/*
 * Works the options dialog through its widgets and compares the result with what TAppSettings
 * reads back under each name. Most tests get their dialog from Open, which replaces the previous
 * one, so a second Open shows what was stored and not what the widgets still held. OK and Apply
 * store the values, while Cancel drops whatever was changed since the last Apply. The last test
 * has a client as well and follows a chosen data directory from the dialog through the settings to
 * the connect panel.
 */
#include "client/ui/ProgramOptions.h"

#include "client/ui/ConnectPanel.h"
#include "client/ui/tests/DialogTestSupport.h"
#include "client/ui/tests/StandaloneWindowsSupport.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

class ProgramOptionsTest : public testing::TPrivateSettingsTest {
protected:
    // The dialog goes first, so that it doesn't outlive what the base fixture takes down.
    void TearDown() override {
        delete dialog.data();
        testing::TPrivateSettingsTest::TearDown();
    }
    // A fresh dialog that has loaded the settings.
    TProgramOptions& Open() {
        // Ends the life of the dialog that an earlier Open returned; a reference kept from that
        // call must not be used afterwards.
        delete dialog.data();
        dialog = new TProgramOptions;
        // Needed by the checks that use isVisible, which is false for every child of a window that
        // isn't shown.
        dialog->show();
        return *dialog;
    }

    // Becomes null when the dialog frees itself, as it does after Cancel. The deletes in Open and
    // TearDown then do nothing instead of freeing it twice.
    QPointer<TProgramOptions> dialog;
};

TEST_F(ProgramOptionsTest, WithNothingStoredShowsTheDefaults) {
    TProgramOptions& d = Open();
    EXPECT_EQ(d.EditDataDirectory->text(), "");
    EXPECT_EQ(d.EditLoginEmail->text(), "");
    EXPECT_TRUE(d.CheckBoxQuickHelp->isChecked());
    EXPECT_TRUE(d.RadioMapDisplay[1]->isChecked());
    EXPECT_FALSE(d.RadioMapDisplay[2]->isEnabled());
    EXPECT_TRUE(d.CheckBoxShowCoordinates->isChecked());
    EXPECT_EQ(d.EditShowCoordinates->value(), 4);
    for (QCheckBox* box : {d.CheckBoxAutoRollDice, d.CheckBoxAutoMoveTrain, d.CheckBoxAutoDrawTerminals,
                           d.CheckBoxAutoChooseItinerary, d.CheckBoxAutoFinishTurn})
        EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
    EXPECT_FALSE(d.CheckBoxAutoChooseItinerary->isVisible());
    EXPECT_FALSE(d.CheckBoxAutoFinishTurn->isVisible());
    EXPECT_EQ(d.TrackBarDimMapExterior->value(), 75);
    EXPECT_TRUE(d.EditDataDirectory->isReadOnly());
}

// The name the server's operator tells waiting clients apart by is called what the login's refusal and the
// README call it, not an e-mail address, which it need not be.
TEST_F(ProgramOptionsTest, TheRemoteLoginIsCalledALoginName) {
    TProgramOptions& d = Open();
    std::string texts;
    // Joins the visible labels into one text, so the wording may move between labels. Labels on a
    // page that isn't open don't count.
    for (const QLabel* label : d.findChildren<QLabel*>())
        if (label->isVisible()) texts += label->text().toStdString() + "\n";
    EXPECT_NE(texts.find("Remote login"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Please provide a login name for connecting to remote servers."), std::string::npos)
        << texts;
    EXPECT_EQ(texts.find("e-mail"), std::string::npos) << texts;
}

TEST_F(ProgramOptionsTest, ApplyWritesEverySettingUnderItsName) {
    TProgramOptions& d = Open();
    // Stands in for the directory dialog. It receives the current directory as its starting point,
    // which is empty here because nothing is stored yet.
    d.ChooseDirectory = [](const std::string& start) {
        EXPECT_EQ(start, "");
        return std::string("/srv/tolvane data");
    };
    d.EditDataDirectoryButton->click();
    d.EditLoginEmail->setText("me@example.org");
    d.CheckBoxQuickHelp->setChecked(false);
    d.RadioMapDisplay[0]->setChecked(true);
    for (QCheckBox* box : {d.CheckBoxAutoRollDice, d.CheckBoxAutoMoveTrain, d.CheckBoxAutoDrawTerminals,
                           d.CheckBoxAutoChooseItinerary, d.CheckBoxAutoFinishTurn})
        box->setChecked(true);
    d.TrackBarDimMapExterior->setValue(30);
    d.ButtonOK->click();

    TAppSettings settings;
    EXPECT_EQ(settings.ReadString("DataDirectory"), "/srv/tolvane data");
    EXPECT_EQ(settings.ReadString("Login"), "me@example.org");
    // Each fallback differs from the expected value, here true against false and below -9 against
    // a real number. A setting that was never written therefore fails the check.
    EXPECT_FALSE(settings.ReadBoolDefault("QuickHelp", true));
    EXPECT_EQ(settings.ReadIntegerDefault("RotateMap", -9), 0);
    // The test never touched this one: the default of 4 is written along with the changed values.
    EXPECT_EQ(settings.ReadIntegerDefault("ShowCoordinates", -9), 4);
    EXPECT_EQ(settings.ReadIntegerDefault("MapExteriorIntensity", -9), 30);
    for (const char* name :
         {"AutoRollDice", "AutoDrawTerminals", "AutoChooseItinerary", "AutoMoveTrain", "AutoFinishTurn"})
        EXPECT_TRUE(settings.ReadBoolDefault(name, false)) << name;

    // A cancelled choice keeps the directory.
    TProgramOptions& again = Open();
    EXPECT_EQ(again.EditDataDirectory->text(), "/srv/tolvane data");
    again.ChooseDirectory = [](const std::string& start) {
        EXPECT_EQ(start, "/srv/tolvane data");
        return std::string();
    };
    again.EditDataDirectoryButton->click();
    EXPECT_EQ(again.EditDataDirectory->text(), "/srv/tolvane data");
}

TEST_F(ProgramOptionsTest, CoordinatesAreStoredAsASignedZoomLevel) {
    struct TCase {
        bool On;
        int Level;
        int Stored;
        bool OnAgain;
    };
    // The sign holds the check box and the magnitude holds the level: off at 6 is stored as -6,
    // and reopening gives an unchecked box that still remembers 6. Zero has no sign, so on at 0 is
    // stored as 0 and comes back unchecked.
    const TCase cases[] = {
        {false, 6, -6, false}, {true, 0, 0, false}, {true, 7, 7, true}, {false, 0, 0, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stored);
        TProgramOptions& d = Open();
        d.CheckBoxShowCoordinates->setChecked(c.On);
        d.EditShowCoordinates->setValue(c.Level);
        d.ButtonApply->click();
        EXPECT_EQ(TAppSettings().ReadIntegerDefault("ShowCoordinates", 99), c.Stored);
        TProgramOptions& reopened = Open();
        EXPECT_EQ(reopened.CheckBoxShowCoordinates->isChecked(), c.OnAgain);
        EXPECT_EQ(reopened.EditShowCoordinates->value(), c.Level);
    }
}

TEST_F(ProgramOptionsTest, CancelWritesNothingButKeepsWhatApplyWrote) {
    TProgramOptions& d = Open();
    d.EditLoginEmail->setText("first@example.org");
    d.ButtonApply->click();
    d.EditLoginEmail->setText("second@example.org");
    d.CheckBoxAutoRollDice->setChecked(true);
    d.ButtonCancel->click();
    // The dialog may be freed only after the click has returned, hence the wait. From here on d
    // refers to a destroyed dialog, and only the stored settings can be read.
    EXPECT_TRUE(testing::WaitUntil([&] { return dialog.isNull(); })); // frees itself
    TAppSettings settings;
    EXPECT_EQ(settings.ReadString("Login"), "first@example.org");
    EXPECT_FALSE(settings.ReadBoolDefault("AutoRollDice", false));
}

TEST_F(ProgramOptionsTest, OutOfRangeSettingsShowSomethingValid) {
    // Written before Open, because the dialog takes its values from the settings when it is
    // opened.
    TAppSettings settings;
    settings.WriteInteger("RotateMap", 7);
    // The smallest 32-bit integer has no positive counterpart in that type, so the level can't be
    // had by simply flipping the sign. The dialog has to read it as off and still show a level,
    // which ends up at 10.
    settings.WriteInteger("ShowCoordinates", INT32_MIN);
    settings.WriteInteger("MapExteriorIntensity", 1000);
    TProgramOptions& d = Open();
    // No map display has the index 7, so the choice falls back to the one that is checked when
    // nothing is stored.
    EXPECT_TRUE(d.RadioMapDisplay[1]->isChecked());
    EXPECT_FALSE(d.CheckBoxShowCoordinates->isChecked());
    EXPECT_EQ(d.EditShowCoordinates->value(), 10);
    EXPECT_EQ(d.TrackBarDimMapExterior->value(), 100);
}

TEST_F(ProgramOptionsTest, ControlTabSwitchesPages) {
    TProgramOptions& d = Open();
    EXPECT_EQ(d.PageControl->currentIndex(), 0);
    QKeyEvent next(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    QCoreApplication::sendEvent(&d, &next);
    EXPECT_EQ(d.PageControl->currentIndex(), 1);
    // The second press goes from page 1 back to page 0, so the key wraps around and doesn't stop
    // at the last page.
    QCoreApplication::sendEvent(&d, &next);
    EXPECT_EQ(d.PageControl->currentIndex(), 0);
}

// The connect panel reads the data directory on its next refresh: one chosen here opens local play.
class ProgramOptionsLocalPlayTest : public testing::TDialogTest {};

TEST_F(ProgramOptionsLocalPlayTest, AChosenDataDirectoryEnablesTheLocalChoice) {
    TPanelConnectToServer panel(client, nullptr);
    // Sets the starting point: without a data directory the local choice is disabled, so the
    // change seen at the end comes from the dialog.
    panel.UpdateView();
    ASSERT_FALSE(panel.RadioButtonLocal->isEnabled());

    QPointer<TProgramOptions> dialog = new TProgramOptions;
    dialog->show();
    dialog->ChooseDirectory = [this](const std::string&) { return settings.Folder(); };
    dialog->EditDataDirectoryButton->click();
    dialog->ButtonOK->click();
    EXPECT_TRUE(testing::WaitUntil([&] { return dialog.isNull(); }));

    // The panel is refreshed by hand, since it picks up the stored directory only when it updates.
    panel.UpdateView();
    EXPECT_TRUE(panel.RadioButtonLocal->isEnabled());
    // isHidden tells whether the label itself was hidden. The panel is never shown in this test,
    // so isVisible would be false in either case.
    EXPECT_TRUE(panel.LabelHelpConnectLocal->isHidden());
}

} // namespace
} // namespace tolvane
