/*
 * Makes fonts available to the application by key. A request is looked up in the resource list,
 * skipped if the font database already knows the family, and otherwise served from the first
 * listed file that exists. The ids gained this way are collected and given back on destruction, so
 * the object must outlive the use of its fonts.
 */
#include "client/mapview/TLFonts.h"

#include "base/Error.h"
#include "base/Format.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <filesystem>

namespace tolvane {

std::vector<TFontResource> TTLFonts::DefaultResources() {
    return {
        {"DSEG7", "DSEG7 Modern", {"/usr/share/fonts/truetype/dseg/DSEG7Modern-Italic.ttf"}},
        {"FRUTIGER", SansFontFamily, {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"}},
    };
}

TTLFonts::TTLFonts(std::vector<TFontResource> resources) : resources_(std::move(resources)) {}

TTLFonts::~TTLFonts() {
    for (const int handle : handles_)
        QFontDatabase::removeApplicationFont(handle);
}

void TTLFonts::LoadFont(std::string_view name) {
    const TFontResource* resource = nullptr;
    // The loop does not stop at a match, so of several resources with the same name the last one
    // counts.
    for (const TFontResource& candidate : resources_)
        if (candidate.Name == name) resource = &candidate;
    const std::string notFound = Format("Resource %s not found", {std::string(name)});
    if (resource == nullptr) throw Error(notFound);
    if (QFontDatabase::families().contains(QString::fromStdString(resource->Family), Qt::CaseInsensitive))
        return;
    for (const std::string& file : resource->Files) {
        std::error_code error;
        // The overload with an error code reports a failed file check as false instead of
        // throwing, so the search moves on to the next path.
        if (!std::filesystem::is_regular_file(file, error)) continue;
        const int handle = QFontDatabase::addApplicationFont(QString::fromStdString(file));
        // A file holding several faces, or none Qt can read, is not kept.
        if (handle >= 0 && QFontDatabase::applicationFontFamilies(handle).size() == 1)
            handles_.push_back(handle);
        else if (handle >= 0)
            QFontDatabase::removeApplicationFont(handle);
        return;
    }
    throw Error(notFound);
}

} // namespace tolvane
