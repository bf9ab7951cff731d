/*
 * Checks how TTLFonts makes a named program font usable. A family already installed is left alone;
 * otherwise a file from the entry's list is registered with Qt, and its handle is kept until the
 * TTLFonts object is destroyed. Qt's font database is shared by the whole process, so each test
 * first makes sure the application exists.
 */
#include "client/mapview/TLFonts.h"

#include "MapViewFixture.h"
#include "base/Error.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::TestApplication;

constexpr const char* kDsegFile = "/usr/share/fonts/truetype/dseg/DSEG7Modern-Italic.ttf";

bool Installed(const char* family) {
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

TEST(TLFontsTest, ProgramFontsAreAvailableAfterLoading) {
    TestApplication();
    TTLFonts fonts;
    // Both answers must be taken before LoadFont, because a registered font also appears among the
    // families.
    const bool dsegInstalled = Installed("DSEG7 Modern");
    const bool sansInstalled = Installed(SansFontFamily);
    fonts.LoadFont("DSEG7");
    fonts.LoadFont("FRUTIGER");
    // An installed family is used as it is; only a missing one is registered for the program.
    EXPECT_EQ(static_cast<std::size_t>(!dsegInstalled) + static_cast<std::size_t>(!sansInstalled),
              fonts.Handles().size());
    EXPECT_TRUE(Installed("DSEG7 Modern"));
    EXPECT_EQ(QString(SansFontFamily), QFontInfo(QFont(SansFontFamily)).family());
}

TEST(TLFontsTest, AFamilyNotInstalledIsRegisteredAndRemovedAgain) {
    TestApplication();
    // Declared outside the block so that the handle can still be queried after the destructor of
    // fonts has run.
    int handle = -1;
    {
        // The entry's family is not installed anywhere, so the file is registered even where DSEG7
        // Modern is present. The first path does not exist, which makes LoadFont go on to the
        // second.
        TTLFonts fonts({{"SEGMENTS", "Tolvane Test Segments", {"/nonexistent/font.ttf", kDsegFile}}});
        fonts.LoadFont("SEGMENTS");
        ASSERT_EQ(1U, fonts.Handles().size());
        handle = fonts.Handles()[0];
        // Qt reports the family name stored in the file, not the one in the entry.
        EXPECT_EQ(QStringList{"DSEG7 Modern"}, QFontDatabase::applicationFontFamilies(handle));
    }
    EXPECT_TRUE(QFontDatabase::applicationFontFamilies(handle).isEmpty());
}

TEST(TLFontsTest, UnknownNamesAndMissingFilesRaiseAndKeepNothing) {
    TestApplication();
    TTLFonts fonts({{"GONE", "Tolvane Missing Face", {"/nonexistent/font.ttf"}}});
    try {
        fonts.LoadFont("NOPE");
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ("Resource NOPE not found", error.what());
    }
    // A known name raises too when none of its files exists.
    EXPECT_THROW(fonts.LoadFont("GONE"), Error);
    EXPECT_TRUE(fonts.Handles().empty());
}

TEST(TLFontsTest, AFileQtCannotReadRegistersNothing) {
    TestApplication();
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("broken.ttf");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a font");
    file.close();
    TTLFonts fonts({{"BROKEN", "Tolvane Broken Face", {path.toStdString()}}});
    // Unlike a missing file, an existing one with unusable content raises nothing.
    fonts.LoadFont("BROKEN");
    EXPECT_TRUE(fonts.Handles().empty());
}

} // namespace
} // namespace tolvane
