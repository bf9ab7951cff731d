/*
 * Reads and writes an application's settings as strings, integers, booleans and line lists, stored
 * under the application's name. The typed methods reduce to four registry helpers, which convert
 * between the stored value types and the requested one. Reads try the current user's root first,
 * then the local machine's, then fall back to the default; the typed writes go to the current
 * user's root alone. Booleans travel as integers and line lists as one joined string.
 */
#include "settings/AppSettings.h"

#include "base/Numbers.h"
#include "settings/VersionInfo.h"

#include <unistd.h>

namespace tolvane {

namespace {

// Separates the lines of a list, and its presence in a text also decides the stored type in
// WriteRegistryString, so reader and writer must agree on it.
constexpr std::string_view kLineBreak = "\r\n";

// The running program's file name, the name of last resort.
std::string ProgramFileName() {
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // failure gives -1 and ends in an empty name.
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return std::string();
    const std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    // For example, "/opt/x/tool" has its last slash at 6 and gives "tool".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

TAppSettings::TAppSettings() = default;
TAppSettings::~TAppSettings() = default;

// Worked out anew on every read and write, because it selects where the values are kept: a name
// set explicitly wins, then InternalName from the version strings, then the program's file name.
std::string TAppSettings::GetAppName() const {
    if (!appName_.empty()) return appName_;
    std::vector<std::string> strings;
    if (GetVersionStrings(strings)) {
        std::string internalName = VersionStringValue(strings, "InternalName");
        if (!internalName.empty()) return internalName;
    }
    return ProgramFileName();
}

void TAppSettings::SetAppName(const std::string& value) {
    // An empty value brings the fallbacks of GetAppName back. Values written under the former name
    // are not moved.
    appName_ = value;
}

std::string TAppSettings::ReadString(const std::string& name) {
    return ReadStringDefault(name, std::string());
}

std::string TAppSettings::ReadStringDefault(const std::string& name, const std::string& defaultValue) {
    std::string value;
    // A stored empty string counts as found and hides the machine's value. A binary value counts
    // as missing, so the search goes on.
    if (ReadRegistryString(srCurrentUser, Prefix + name, value, defaultValue)) return value;
    if (ReadRegistryString(srLocalMachine, Prefix + name, value, defaultValue)) return value;
    return defaultValue;
}

void TAppSettings::WriteString(const std::string& name, const std::string& value) {
    WriteRegistryString(srCurrentUser, Prefix + name, value);
}

// The default is ignored: the value is written even when it equals it.
void TAppSettings::WriteStringDefault(const std::string& name, const std::string&, const std::string& value) {
    WriteString(name, value);
}

int32_t TAppSettings::ReadInteger(const std::string& name) {
    return ReadIntegerDefault(name, 0);
}

int32_t TAppSettings::ReadIntegerDefault(const std::string& name, int32_t defaultValue) {
    int32_t value = defaultValue;
    // User text counts as found whatever StrToIntDef makes of it, so the machine's value is then
    // not consulted.
    if (ReadRegistryInteger(srCurrentUser, Prefix + name, value, defaultValue)) return value;
    if (ReadRegistryInteger(srLocalMachine, Prefix + name, value, defaultValue)) return value;
    return defaultValue;
}

void TAppSettings::WriteInteger(const std::string& name, int32_t value) {
    WriteRegistryInteger(srCurrentUser, Prefix + name, value);
}

void TAppSettings::WriteIntegerDefault(const std::string& name, int32_t, int32_t value) {
    WriteInteger(name, value);
}

bool TAppSettings::ReadBool(const std::string& name) {
    // Any number other than 0 is true, for example 2 or -1.
    return ReadIntegerDefault(name, 0) != 0;
}

void TAppSettings::WriteBool(const std::string& name, bool value) {
    WriteRegistryInteger(srCurrentUser, Prefix + name, value ? 1 : 0);
}

bool TAppSettings::ReadBoolDefault(const std::string& name, bool defaultValue) {
    // The default passes through as 1 or 0 and decides only when neither root yields an integer.
    return ReadIntegerDefault(name, defaultValue ? 1 : 0) != 0;
}

void TAppSettings::WriteBoolDefault(const std::string& name, bool, bool value) {
    WriteBool(name, value);
}

// Splits at each line break: "a\r\nb" gives "a" and "b". The rest after the last break is always
// added, so an empty or missing value gives one empty line, and a trailing break adds one. A lone
// "\n" stays inside its line.
std::vector<std::string> TAppSettings::ReadStrings(const std::string& name) {
    const std::string text = ReadString(name);
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t found = text.find(kLineBreak, start);
        if (found == std::string::npos) break;
        lines.push_back(text.substr(start, found - start));
        start = found + kLineBreak.size();
    }
    lines.push_back(text.substr(start));
    return lines;
}

void TAppSettings::WriteStrings(const std::string& name, const std::vector<std::string>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        // The break goes between lines, not after the last, so ReadStrings sees no extra line. A
        // break within an element splits it on reading.
        if (i > 0) text += kLineBreak;
        text += values[i];
    }
    WriteRegistryString(srCurrentUser, Prefix + name, text);
}

bool TAppSettings::ReadRegistryString(TSettingsRoot root, const std::string& name, std::string& value,
                                      const std::string& defaultValue) {
    // Set before the lookup, so the caller holds the default whenever this returns false.
    value = defaultValue;
    const std::optional<TSettingsValue> stored = ReadSettingsValue(root, GetAppName(), name);
    if (!stored) return false;
    switch (stored->Type) {
    case svString:
    case svExpandString:
    case svMultiString:
        value = stored->Text;
        return true;
    case svInt32:
        // Narrowed first so that the text is signed: a stored 4294967295 reads as "-1".
        value = std::to_string(static_cast<int32_t>(stored->Number));
        return true;
    case svInt64:
        value = std::to_string(stored->Number);
        return true;
    case svBinary:
        break;
    }
    return false;
}

bool TAppSettings::WriteRegistryString(TSettingsRoot root, const std::string& name,
                                       const std::string& value) {
    TSettingsValue stored;
    // Text with a line break is stored as multi-string, which ReadRegistryInteger does not accept;
    // a list of one plain line stays an ordinary string.
    stored.Type = value.find(kLineBreak) == std::string::npos ? svString : svMultiString;
    stored.Text = value;
    return WriteSettingsValue(root, GetAppName(), name, stored);
}

bool TAppSettings::ReadRegistryInteger(TSettingsRoot root, const std::string& name, int32_t& value,
                                       int32_t defaultValue) {
    value = defaultValue;
    const std::optional<TSettingsValue> stored = ReadSettingsValue(root, GetAppName(), name);
    if (!stored) return false;
    switch (stored->Type) {
    case svString:
    case svExpandString:
        value = StrToIntDef(stored->Text, defaultValue);
        return true;
    case svInt32:
    // For example, 4294967301 gives 5 and 4294967295 gives -1.
    case svInt64:
        // A 64-bit value gives its low 32 bits.
        value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(stored->Number)));
        return true;
    case svMultiString:
    case svBinary:
        break;
    }
    return false;
}

bool TAppSettings::WriteRegistryInteger(TSettingsRoot root, const std::string& name, int32_t value) {
    TSettingsValue stored;
    stored.Type = svInt32;
    stored.Number = value;
    return WriteSettingsValue(root, GetAppName(), name, stored);
}

} // namespace tolvane
