/*
 * Turns the version texts linked into a program into a flat list of "name=value" lines and looks
 * up single names in it. The free functions share one process-wide TVersionInfo, loaded on first
 * use from ProgramVersionResource. Without a resource that instance stays unloaded, lists come
 * back empty with false, and GetProductName gives an empty text.
 */
#include "settings/VersionInfo.h"

#include "base/Strings.h"

#include <memory>

namespace tolvane {

namespace {

constexpr size_t kMaxVersionText = 255;

// Blanks and control characters, the codes up to 32, count as blank, and so does an empty text.
// The cast keeps bytes from 0x80 up from looking negative.
bool IsBlank(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 33) return false;
    return true;
}

const TVersionInfo& ProcessVersionInfo() {
    // A function-local static is initialized once, even when several threads make the first call
    // together.
    static const std::unique_ptr<TVersionInfo> instance = [] {
        auto info = std::make_unique<TVersionInfo>();
        info->Load(ProgramVersionResource());
        return info;
    }();
    return *instance;
}

} // namespace

// Programs that carry version information link a generated definition that replaces this one.
__attribute__((weak)) const TVersionResource* ProgramVersionResource() {
    return nullptr;
}

TVersionInfo::TVersionInfo() = default;
TVersionInfo::~TVersionInfo() = default;

void TVersionInfo::Load(const TVersionResource* module) {
    loaded_ = false;
    if (!module) return;
    // Copies the tables, so the object does not depend on the caller's resource afterwards.
    resource_ = *module;
    loaded_ = true;
}

bool TVersionInfo::GetVersionStrings(std::vector<std::string>& list) const {
    list.clear();
    if (!loaded_) return false;
    for (const TVersionStringTable& table : resource_.StringTables)
        for (const auto& [key, rawValue] : table.Entries) {
            const std::string value = rawValue.substr(0, kMaxVersionText);
            if (IsBlank(value)) continue;
            const std::string name = key.substr(0, kMaxVersionText);
            const std::string line = name + "=" + value;
            bool replaced = false;
            // Names are compared without case: "productname=B" from a later table overwrites
            // "ProductName=A" at its old position, which keeps the order of first appearance.
            for (std::string& existing : list) {
                const size_t equals = existing.find('=');
                if (SameText(existing.substr(0, equals), name)) {
                    existing = line;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) list.push_back(line);
        }
    return true;
}

void EnsureVersionInfo() {
    ProcessVersionInfo();
}

bool GetVersionStrings(std::vector<std::string>& list) {
    return ProcessVersionInfo().GetVersionStrings(list);
}

// The line is split at its first equals sign, so a value may contain more of them: "Comments=a=b"
// gives "a=b".
std::string VersionStringValue(const std::vector<std::string>& list, const std::string& name) {
    for (const std::string& line : list) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos && SameText(line.substr(0, equals), name))
            return line.substr(equals + 1);
    }
    return std::string();
}

std::string GetProductName() {
    std::vector<std::string> list;
    if (!GetVersionStrings(list)) return std::string();
    return VersionStringValue(list, "ProductName").substr(0, kMaxVersionText);
}

} // namespace tolvane
