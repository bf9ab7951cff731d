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

// The attribute goes in as raw text, so each case picks its own quotes and spacing. The xlink
// prefix is declared here, so both href and xlink:href are well formed. The red ground measures 40
// x 20 like kRedFlag, so a flag that passes has the same size whichever way it was built.
std::string WithImage(const std::string& attribute) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "width=\"40\" height=\"20\"><rect width=\"40\" height=\"20\" fill=\"#ff0000\"/><image " +
           attribute + " width=\"1\" height=\"1\"/></svg>";
}

// Two maps are known to the client before each test, and neither has a flag until the test sets
// one.
class FlagImageTest : public TDialogTest {
protected:
    FlagImageTest() {
        // The ids differ from 0, the tag the tests expect beside the unknown flag, so a tag tells
        // which picture was drawn.
        for (const auto& [name, id] : {std::pair{"Alpha", 3u}, std::pair{"Beta", 4u}}) {
            client.SetMapExists(name, true);
            client.SetMapID(name, id);
        }
    }

    // The 20 is the height and the width follows the picture's shape: a 2:1 flag comes out 40 x
    // 20, the 3:2 unknown flag 30 x 20.
    void Show(const std::string& map, QLabel& into) { FlagImage(client, map, into, 20, ClientDataFolder()); }
    void Show(const std::string& map) { Show(map, label); }
    // Qt gives a pixmap a new key when its content is replaced, so an equal key means that the
    // label was not drawn again, which comparing pixels could not tell.
    qint64 Drawn() const { return label.pixmap().cacheKey(); }

    QLabel label;
};

// Both maps bear the same flag text, so only the tag and the pixmap's key can tell them apart.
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
    // The label holds one tag, now that of Beta, so coming back to Alpha draws anew although its
    // id and flag are unchanged.
    EXPECT_NE(Drawn(), first);
}

TEST_F(FlagImageTest, UnusableOrUnsafeFlagsShowTheUnknownFlagAndAreDrawnAgain) {
    struct TCase {
        const char* Name;
        std::string Flag;
        bool Shown;
    };
    // The oversized flag carries its padding in an XML comment, so length alone rules it out. The
    // wide one, 4000 x 1, would need 80000 pixels across at a height of 20.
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
        // The map's id is 3 in every case, so a label kept from the case before could pass on its
        // old tag and picture.
        QLabel fresh;
        Show("Alpha", fresh);
        if (c.Shown) {
            EXPECT_EQ(FlagImageTag(fresh), std::optional<TMapID>(3));
            EXPECT_EQ(fresh.pixmap().size(), QSize(40, 20));
            continue;
        }
        // Tag 0 instead of the map's 3 keeps the fallback from counting as drawn, so a usable flag
        // that arrives later can still replace it.
        EXPECT_EQ(FlagImageTag(fresh), std::optional<TMapID>(0));
        EXPECT_EQ(fresh.pixmap().size(), QSize(30, 20)) << "the unknown flag";
        const qint64 unknown = fresh.pixmap().cacheKey();
        Show("Alpha", fresh);
        EXPECT_NE(fresh.pixmap().cacheKey(), unknown) << "drawn again";
    }
    // The first 22 characters of kDataImage are its lower case "data:image/png;base64,"; the same
    // data follows a scheme in capitals.
    EXPECT_TRUE(IsSafeFlagText(WithImage("href=\"DATA:image/png;base64," + kDataImage.substr(22) + "\"")));
    EXPECT_FALSE(IsSafeFlagText(WithImage("href=\"#local\""))) << "only data: URIs";
}

std::string Base64(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

std::string PngOfSide(int side) {
    return Base64(PngBytes(side, side));
}

// The svg element is the first level, hence loops from 1: a depth of 3 gives svg, g, g.
std::string Nested(int depth) {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\">";
    for (int i = 1; i < depth; ++i)
        svg += "<g>";
    for (int i = 1; i < depth; ++i)
        svg += "</g>";
    return svg + "</svg>";
}

// Forms whose references a look at the plain bytes cannot see, yet the renderer follows.
TEST_F(FlagImageTest, ReferencesHiddenFromAPlainScanAreRefusedToo) {
    const std::string fileImage = WithImage("xlink:href=\"/usr/share/pixmaps/debian-logo.png\"");
    // The text is ASCII, so widening each char yields valid UTF-16 in the machine's byte order,
    // which the leading mark declares.
    std::u16string wide = u"\uFEFF";
    for (const char c : fileImage)
        wide += static_cast<char16_t>(c);
    // The length is passed because every ASCII character now has a zero byte, where a string made
    // from the pointer alone would end.
    const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    struct TCase {
        const char* Name;
        std::string Flag;
        bool Safe;
    };
    // The compressed case gives its length of 4 since the header ends in a zero byte. Cutting 10
    // characters removes "<svg xmlns", which leaves no opening tag. The two nested cases sit on
    // either side of the limit.
    const TCase cases[] = {
        {"an SVG inside a data URI",
         WithImage("xlink:href=\"data:image/svg+xml;base64," + Base64(fileImage) + "\""), false},
        {"an SVG declared as a bitmap",
         WithImage("xlink:href=\"data:image/png;base64," + Base64(kRedFlag) + "\""), false},
        {"a data URI without base64", WithImage("xlink:href=\"data:image/svg+xml,%3Csvg/%3E\""), false},
        {"a bitmap of 2000 pixels a side",
         WithImage("xlink:href=\"data:image/png;base64," + PngOfSide(2000) + "\""), false},
        {"a bitmap of 64 pixels a side",
         WithImage("xlink:href=\"data:image/png;base64," + PngOfSide(64) + "\""), true},
        {"compressed", std::string("\x1f\x8b\x08\x00", 4) + kRedFlag, false},
        {"UTF-16 with a byte order mark", utf16, false},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + kRedFlag, true},
        {"a NUL byte", kRedFlag + std::string(1, '\0'), false},
        {"a character reference", WithImage("xlink:href=\"&#47;etc/passwd\""), false},
        {"a style sheet instruction",
         "<?xml-stylesheet type=\"text/css\" href=\"" + kDataImage + "\"?>" + kRedFlag, false},
        {"a public document type",
         "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
         "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">" +
             kRedFlag,
         true},
        {"not well formed", WithImage("xlink:href=\"" + kDataImage + "\"").substr(10), false},
        {"nested as deep as allowed", Nested(static_cast<int>(kMaxFlagDepth)), true},
        {"nested deeper", Nested(static_cast<int>(kMaxFlagDepth) + 1), false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsSafeFlagText(c.Flag), c.Safe) << c.Name;

    // The table asks only the check itself; this sends its first entry through the drawing too, so
    // that entry must stay a refused one.
    client.SetMapFlag("Alpha", cases[0].Flag);
    Show("Alpha");
    EXPECT_EQ(FlagImageTag(label), std::optional<TMapID>(0)) << "the unknown flag";
}

TEST_F(FlagImageTest, AMapTheCacheDoesNotKnowShowsTheUnknownFlag) {
    Show("Nowhere");
    EXPECT_EQ(FlagImageTag(label), std::optional<TMapID>(0));
    EXPECT_EQ(label.pixmap().size(), QSize(30, 20));
}

} // namespace
} // namespace tolvane
