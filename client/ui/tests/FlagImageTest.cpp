// A map's flag: drawn once per map, and the unknown flag for texts that are missing, unusable or could
// make the renderer read beyond the text.

#include "client/ui/FlagImage.h"
#include "client/ui/tests/DialogTestSupport.h"

#include <QLabel>
#include <QPixmap>

namespace tolvane {
namespace {

using namespace tolvane::testing;

// 2:1, red, so it cannot be taken for the unknown flag (3:2, grey).
const std::string kRedFlag = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">"
                             "<rect width=\"40\" height=\"20\" fill=\"#ff0000\"/></svg>";
// A 1 x 1 PNG as a data URI.
const std::string kDataImage =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

std::string WithImage(const std::string& attribute) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "width=\"40\" height=\"20\"><rect width=\"40\" height=\"20\" fill=\"#ff0000\"/><image " +
           attribute + " width=\"1\" height=\"1\"/></svg>";
}

class FlagImageTest : public TDialogTest {
protected:
    FlagImageTest() {
        for (const auto& [name, id] : {std::pair{"Alpha", 3u}, std::pair{"Beta", 4u}}) {
            client.SetMapExists(name, true);
            client.SetMapID(name, id);
        }
    }

    void Show(const std::string& map, QLabel& into) { FlagImage(client, map, into, 20, ClientDataFolder()); }
    void Show(const std::string& map) { Show(map, label); }
    qint64 Drawn() const { return label.pixmap().cacheKey(); }

    QLabel label;
};

TEST_F(FlagImageTest, DrawsOncePerMapAndAgainAfterAnotherMap) {
    client.SetMapFlag("Alpha", kRedFlag);
    client.SetMapFlag("Beta", kRedFlag);
    Show("Alpha");
    EXPECT_EQ(FlagImageTag(label), std::optional<TMapID>(3));
    EXPECT_EQ(label.pixmap().size(), QSize(40, 20));
    EXPECT_EQ(label.pixmap().toImage().pixelColor(20, 10), QColor(255, 0, 0));
    const qint64 first = Drawn();
    Show("Alpha");
    EXPECT_EQ(Drawn(), first);
    Show("Beta");
    EXPECT_EQ(FlagImageTag(label), std::optional<TMapID>(4));
    Show("Alpha");
    EXPECT_NE(Drawn(), first);
}

TEST_F(FlagImageTest, UnusableOrUnsafeFlagsShowTheUnknownFlagAndAreDrawnAgain) {
    struct TCase {
        const char* Name;
        std::string Flag;
        bool Shown;
    };
    const TCase cases[] = {
        {"no flag", "", false},
        {"not a picture", "<html>flag</html>", false},
        {"over 256 KiB", kRedFlag + "<!--" + std::string(kMaxFlagBytes, 'x') + "-->", false},
        {"file href", WithImage("xlink:href=\"/usr/share/pixmaps/debian-logo.png\""), false},
        {"file URI href", WithImage("href='file:///etc/passwd'"), false},
        {"remote href", WithImage("xlink:href = \"http://example.invalid/a.png\""), false},
        {"entity", "<!DOCTYPE svg [<!ENTITY e \"x\">]>" + kRedFlag, false},
        {"far too wide", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4000\" height=\"1\"/>", false},
        {"data href", WithImage("xlink:href=\"" + kDataImage + "\""), true},
        {"word href in text", "<!-- see href -->" + kRedFlag, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        client.SetMapFlag("Alpha", c.Flag);
        QLabel fresh;
        Show("Alpha", fresh);
        if (c.Shown) {
            EXPECT_EQ(FlagImageTag(fresh), std::optional<TMapID>(3));
            EXPECT_EQ(fresh.pixmap().size(), QSize(40, 20));
            continue;
        }
        EXPECT_EQ(FlagImageTag(fresh), std::optional<TMapID>(0));
        EXPECT_EQ(fresh.pixmap().size(), QSize(30, 20)) << "the unknown flag";
        const qint64 unknown = fresh.pixmap().cacheKey();
        Show("Alpha", fresh);
        EXPECT_NE(fresh.pixmap().cacheKey(), unknown) << "drawn again";
    }
    EXPECT_TRUE(IsSafeFlagText(WithImage("href=\"DATA:image/png;base64,AA==\"")));
    EXPECT_FALSE(IsSafeFlagText(WithImage("href=\"#local\""))) << "only data: URIs";
}

TEST_F(FlagImageTest, AMapTheCacheDoesNotKnowShowsTheUnknownFlag) {
    Show("Nowhere");
    EXPECT_EQ(FlagImageTag(label), std::optional<TMapID>(0));
    EXPECT_EQ(label.pixmap().size(), QSize(30, 20));
}

} // namespace
} // namespace tolvane
