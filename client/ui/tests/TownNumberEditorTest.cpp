/*
 * Drives one town editor widget per test through its child check boxes and its setters, checking
 * that clicks, tile number sets and the town name read back as expected.
 */
#include "client/ui/TownNumberEditor.h"

#include "client/ui/tests/StandaloneWindowsSupport.h"

#include <QCheckBox>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

class TownNumberEditorTest : public ::testing::Test {
protected:
    void SetUp() override { testing::WindowsApplication(); }
    // Gives null when no check box child has that object name, so callers check it before use.
    QCheckBox* Box(const char* name) { return editor.findChild<QCheckBox*>(name); }

    // Members are initialised in declaration order and SetUp runs only after construction, so this
    // must stay above editor.
    const bool applicationReady_ = (testing::WindowsApplication(), true); // before any widget
    TTownNumberEditor editor;
};

TEST_F(TownNumberEditorTest, EachBoxStandsForItsNumber) {
    // Spelled out because the names follow no single pattern: CheckBox2A is tni21, yet CheckBox3A
    // is tni13.
    const std::pair<const char*, TTileNumber> cases[] = {
        {"CheckBox11", tn11},  {"CheckBox35", tn35},  {"CheckBox66", tn66},  {"CheckBox1A", tni11},
        {"CheckBox2A", tni21}, {"CheckBox3A", tni13}, {"CheckBox6A", tni16}, {"CheckBox1B", tni12},
        {"CheckBox2B", tni22}, {"CheckBox3B", tni23}, {"CheckBox6B", tni26}};
    for (const auto& [name, number] : cases) {
        SCOPED_TRACE(name);
        // A click toggles, so clearing first makes it switch the box on and leaves no earlier
        // number in the set.
        editor.SetTileNumbers({});
        QCheckBox* box = Box(name);
        ASSERT_NE(box, nullptr);
        box->click();
        EXPECT_EQ(editor.GetTileNumbers(), TTileNumbers({number}));
    }
    EXPECT_EQ(Box("CheckBox2A")->text(), "2a");
    EXPECT_EQ(Box("CheckBox1B")->text(), "1b");
}

TEST_F(TownNumberEditorTest, SetAndGetKeepExactlyTheNumbersThatHaveABox) {
    TTileNumbers all;
    for (int n = 0; n < 73; ++n)
        all.Include(static_cast<TTileNumber>(n));
    editor.SetTileNumbers(all);
    const TTileNumbers got = editor.GetTileNumbers();
    // Of the 73 values offered, 25 have no box and are dropped.
    EXPECT_EQ(got.Size(), 48u);
    EXPECT_FALSE(got.Contains(tnNone));
    EXPECT_FALSE(got.Contains(tni31));
    EXPECT_TRUE(got.Contains(tni26));
    EXPECT_TRUE(got.Contains(tn66));

    const TTileNumbers some = {tn12, tni14, tni31};
    // Replaces the 48 numbers set above; tni31 is lost again.
    editor.SetTileNumbers(some);
    EXPECT_EQ(editor.GetTileNumbers(), TTileNumbers({tn12, tni14}));
    editor.SetTileNumbers({});
    EXPECT_TRUE(editor.GetTileNumbers().IsEmpty());
    editor.SetTileNumbers({tnNone});
    EXPECT_TRUE(editor.GetTileNumbers().IsEmpty());

    editor.SetTownName("Tal \xC3\xA4 Nord");
    EXPECT_EQ(editor.GetTownName(), "Tal \xC3\xA4 Nord");
    EXPECT_EQ(editor.windowTitle(), "Assign destination numbers");
}

} // namespace
} // namespace tolvane
