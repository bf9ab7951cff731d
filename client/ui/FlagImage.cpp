#include "client/ui/FlagImage.h"

#include "base/Numbers.h"
#include "base/Plugin.h"
#include "base/Strings.h"
#include "client/net/TolvaneCache.h"
#include "client/ui/SmallBitmap.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <cctype>

namespace tolvane {

namespace {

constexpr const char* kTagProperty = "tolvaneFlagMapID";

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '-' || c == '_' || c == '.';
}

std::size_t SkipBlanks(std::string_view text, std::size_t pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0)
        ++pos;
    return pos;
}

// A first look at the bytes as they stand: a plain text of markup (a compressed or UTF-16 text would hide
// its references from every scan), no entity declarations, and every href a data: URI.
bool PlainTextLooksSafe(std::string_view svg) {
    std::string_view rest = svg;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3); // UTF-8 byte order mark
    const std::size_t first = SkipBlanks(rest, 0);
    if (first >= rest.size() || rest[first] != '<') return false;
    if (svg.find('\0') != std::string_view::npos) return false;
    const std::string lower = LowerCase(svg);
    // An entity may spell out markup that the scan below never sees.
    if (lower.find("<!entity") != std::string::npos) return false;
    for (std::size_t pos = lower.find("href"); pos != std::string::npos; pos = lower.find("href", pos + 4)) {
        const std::size_t end = pos + 4;
        if (end < lower.size() && IsNameChar(lower[end])) continue; // a longer name
        std::size_t at = SkipBlanks(lower, end);
        if (at >= lower.size() || lower[at] != '=') continue; // the word in text, not an attribute
        at = SkipBlanks(lower, at + 1);
        if (at < lower.size() && (lower[at] == '"' || lower[at] == '\'')) ++at;
        if (lower.compare(at, 5, "data:") != 0) return false;
    }
    return true;
}

// An embedded picture is decoded by whatever reader its content calls for, an SVG one included, which
// would read the references of that inner picture; only small bitmaps are let through. The payload is
// taken as the renderer takes it: what follows the last "base64,".
bool IsSafeDataReference(const QString& reference) {
    const QString value = reference.trimmed();
    if (!value.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive)) return false;
    const qsizetype payload = value.lastIndexOf(QStringLiteral("base64,"));
    if (payload < 0) return false;
    return IsSmallBitmap(QByteArray::fromBase64(value.mid(payload + 7).toLatin1()), kMaxFlagImageSide);
}

// The text as the renderer's XML reader sees it, after character references and any declared encoding.
bool ParsedTextLooksSafe(std::string_view svg) {
    QXmlStreamReader reader(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    std::size_t depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // The renderer draws nested groups recursively.
            if (++depth > kMaxFlagDepth) return false;
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                if (attribute.name().compare(QStringLiteral("href"), Qt::CaseInsensitive) == 0 &&
                    !IsSafeDataReference(attribute.value().toString()))
                    return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::DTD:
            if (!reader.entityDeclarations().isEmpty()) return false;
            break;
        case QXmlStreamReader::EntityReference:       // an entity the reader could not resolve
        case QXmlStreamReader::ProcessingInstruction: // a style sheet names another file
            return false;
        default:
            break;
        }
    }
    return !reader.hasError();
}

} // namespace

bool IsSafeFlagText(std::string_view svg) {
    return svg.size() <= kMaxFlagBytes && PlainTextLooksSafe(svg) && ParsedTextLooksSafe(svg);
}

QImage RenderFlag(std::string_view svg, int32_t height) {
    if (height <= 0) return QImage();
    QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    if (!renderer.isValid()) return QImage();
    QSizeF size = renderer.defaultSize();
    if (size.isEmpty()) size = renderer.viewBoxF().size();
    if (size.isEmpty()) return QImage();
    const double width = RoundHalfEven(height * size.width() / size.height());
    if (!(width >= 1.0) || width > static_cast<double>(height) * kMaxFlagAspect) return QImage();
    QImage image(static_cast<int>(width), height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, image.width(), image.height()));
    return image;
}

void FlagImage(TTolvaneCache& cache, const std::string& mapName, QLabel& image, int32_t height,
               const std::string& resourceFolder) {
    const TMapID mapID = cache.GetMapID(mapName);
    if (FlagImageTag(image) == mapID) return;
    const std::string flag = cache.GetMapFlag(mapName);
    QImage picture;
    if (!flag.empty() && IsSafeFlagText(flag)) picture = RenderFlag(flag, height);
    TMapID tag = mapID;
    if (picture.isNull()) {
        tag = 0;
        const std::string folder = resourceFolder.empty() ? ProgramFolder() + "/data/client" : resourceFolder;
        QFile file(QString::fromStdString(folder + "/unknownflag.svg"));
        if (file.size() <= static_cast<qint64>(kMaxFlagBytes) && file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            picture = RenderFlag(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                 height);
        }
    }
    image.setProperty(kTagProperty, QVariant::fromValue<qulonglong>(tag));
    image.setPixmap(QPixmap::fromImage(picture));
}

std::optional<TMapID> FlagImageTag(const QLabel& image) {
    const QVariant tag = image.property(kTagProperty);
    if (!tag.isValid()) return std::nullopt;
    return static_cast<TMapID>(tag.toULongLong());
}

} // namespace tolvane
