/*
 * Finds an application's INI files from the environment and reads or writes one typed value per
 * call. A read turns the application name into a section and one or more file paths, loads a whole
 * file, looks up the text and decodes it into a TSettingsValue. A write loads the existing file
 * first, sets the encoded value in that copy and puts the complete result in place of the old
 * file. No state is kept between calls, so each call works from what is on disk at that moment.
 * Application names are checked before a path is built, value names before a file is opened.
 */
#include "settings/SettingsStore.h"

#include "base/Error.h"
#include "base/Format.h"
#include "base/Numbers.h"

// Bytes in, bytes out: no character-set conversion; the templates are instantiated here (this is the
// only unit that uses them), so nothing links the packaged library.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {

namespace {

// A settings file is a few lines; anything larger is not one of ours and is not read into memory.
constexpr off_t kMaxSettingsFileSize = 16 * 1024 * 1024;

constexpr const char* kSettingsFileName = "settings.ini";

struct TTypeTag {
    TSettingsValueType Type;
    std::string_view Tag;
};

// Used in both directions, by TypeTag when encoding and by DecodeSettingsValue when decoding.
// Renaming a tag would make values already stored under the old one read back as plain strings,
// tag included.
constexpr TTypeTag kTypeTags[] = {
    {svString, "string"}, {svExpandString, "expand"}, {svInt32, "int32"},
    {svInt64, "int64"},   {svMultiString, "lines"},   {svBinary, "binary"},
};

// A type that is not in the table is written as "string".
std::string_view TypeTag(TSettingsValueType type) {
    for (const TTypeTag& tag : kTypeTags)
        if (tag.Type == type) return tag.Tag;
    return "string";
}

const char kHexDigits[] = "0123456789abcdef";

// Accepts both cases, although AppendHexByte writes lower case only, so hand-edited files may use
// either. The result is -1 for anything that is not a hexadecimal digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendHexByte(std::string& out, unsigned char c) {
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 0x0F]);
}

// C escapes for everything a line of the file cannot carry as it stands; a blank at either end is
// escaped too, since the file's reader trims values.
std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // pass the "below 0x20" test. As it is, UTF-8 text goes into the file unescaped.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Only the first and last positions matter for a blank: " a b" becomes "\x20a b", with
            // the inner blank left alone.
            if (c < 0x20 || c == 0x7F || (c == ' ' && (i == 0 || i + 1 == text.size()))) {
                out += "\\x";
                AppendHexByte(out, c);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out;
}

// Reverses EscapeText and also accepts escapes that it never writes, such as \" and \a. One bad
// escape makes the whole text nullopt; no partly decoded text is returned.
std::optional<std::string> UnescapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        // A backslash as the last character has nothing to escape, so the text is malformed.
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
        case '\\':
        case '"':
        case '\'':
            out.push_back(text[i]);
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        // Takes a single zero and no further octal digits: "\012" gives a NUL byte followed by the
        // text "12".
        case '0':
            out.push_back('\0');
            break;
        case 'a':
            out.push_back('\a');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'v':
            out.push_back('\v');
            break;
        case 'x': {
            // Exactly two digits must follow the x. In "\x4" the x is at index 1 and the size is
            // 3, so index 3 does not exist and the text is rejected.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            // Moves to the second digit; the loop's own increment then steps past it.
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

// Two digits make one byte, so "6869" gives the bytes "hi". Odd lengths and non-digits give
// nullopt, while an empty text is valid and gives no bytes.
std::optional<std::string> DecodeHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

// The name becomes one folder level in a path. A slash would add levels, and "." or ".." would
// point at the base folder or its parent instead of a folder of its own.
bool IsValidAppName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// An absolute folder from the environment, else nullopt.
std::optional<std::string> AbsoluteFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    // A relative path counts as unset, because it would make the file's location depend on the
    // current directory.
    if (!value || value[0] != '/') return std::nullopt;
    return std::string(value);
}

} // namespace

std::string UserHomeFolder() {
    if (auto home = AbsoluteFromEnvironment("HOME")) return *home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    // getpwuid_r returns 0 with a null result when the user simply has no entry, so both are
    // tested. The pw_dir text lies in the local buffer; returning it as std::string copies it
    // before the buffer is destroyed.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

namespace {

// A path made only of slashes shrinks to "/" and not to an empty text; callers that append to it
// handle that case themselves.
std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The whole file, nullopt when it is missing, not a regular file, too large or unreadable.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    // Without O_NONBLOCK the open of a named pipe waits for a writer, for ever; a regular file reads the
    // same.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    struct stat info {};
    // The checks use the open descriptor, so they describe the very file that is read, even if the
    // path is given to another one meanwhile.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxSettingsFileSize) {
        std::string data;
        char buffer[8192];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            // The size is checked again while reading because the file can grow after fstat. A
            // read error also discards what was collected, so a caller never takes a partial file
            // for a complete one.
            if (n < 0 || static_cast<off_t>(data.size()) + n > kMaxSettingsFileSize) {
                data.clear();
                close(fd);
                return std::nullopt;
            }
            if (n == 0) break;
            data.append(buffer, static_cast<size_t>(n));
        }
        result = std::move(data);
    }
    close(fd);
    return result;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
// WriteSettingsFileValue then fails to read it and gives up, instead of putting a file in its
// place.
bool FileExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Creates the folder and its missing parents with mode 0700.
bool MakeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    struct stat info {};
    // Something that exists but is not a folder ends the attempt with false.
    if (stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const size_t slash = folder.rfind('/');
    // Parents come first: for "/a/b/c" the recursion goes to "/a/b" and then "/a", where the only
    // slash is at position 0 and it stops.
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
    // EEXIST counts as success because another process may create the same folder between the stat
    // and the mkdir.
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// write may take fewer bytes than offered, so the view is shortened by what was taken until it is
// empty. An interrupted call is repeated; empty data succeeds without a write.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Writes a new file beside `path` and renames it over `path`; the temporary file never outlives a failure.
bool ReplaceFile(const std::string& path, std::string_view data) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || !MakeFolders(path.substr(0, slash))) return false;
    // The temporary file is in the same folder as the target because rename cannot cross file
    // systems, and within one it swaps the files in a single step.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) return false;
    // The data is flushed to disk before the rename, so that after a crash the final name does not
    // stand for contents that were never stored.
    const bool written = WriteAll(fd, data) && fsync(fd) == 0;
    // The descriptor is closed whether or not the write succeeded, and an error reported by close
    // also counts as a failed write.
    const bool closed = close(fd) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string SettingsSection(std::string_view appName) {
    return "Software\\" + std::string(appName);
}

std::string SettingsUserFile(std::string_view appName) {
    if (!IsValidAppName(appName)) return std::string();
    std::string base;
    if (auto configHome = AbsoluteFromEnvironment("XDG_CONFIG_HOME")) {
        base = StripTrailingSlashes(*configHome);
    } else {
        const std::string home = UserHomeFolder();
        if (home.empty()) return std::string();
        base = StripTrailingSlashes(home) + "/.config";
    }
    // With a base of "/" the slash added below would be doubled; clearing it gives
    // "/App/settings.ini" for the application "App".
    if (base == "/") base.clear();
    return base + "/" + std::string(appName) + "/" + kSettingsFileName;
}

std::vector<std::string> SettingsMachineFiles(std::string_view appName) {
    std::vector<std::string> files;
    if (!IsValidAppName(appName)) return files;
    const char* variable = std::getenv("XDG_CONFIG_DIRS");
    // A variable that is set but empty is treated like one that is not set.
    const std::string dirs = variable && variable[0] ? variable : "/etc/xdg";
    size_t start = 0;
    // Empty and relative entries are skipped: "/a:rel:/b" gives files below /a and /b, in that
    // order. After the last entry start becomes dirs.size() + 1, which ends the loop; a trailing
    // colon adds just one empty entry.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            dir = StripTrailingSlashes(dir);
            if (dir == "/") dir.clear();
            files.push_back(dir + "/" + std::string(appName) + "/" + kSettingsFileName);
        }
        start = end + 1;
    }
    return files;
}

// Both file functions apply this first, since a name breaking these rules would not come back from
// the file as the same key.
bool IsValidSettingsName(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == ' ' || name.front() == '\t' || name.back() == ' ' || name.back() == '\t')
        return false;
    if (name.front() == ';' || name.front() == '#' || name.front() == '[') return false;
    for (char c : name)
        if (c == '=' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// The tag is written even for plain strings. The text "int32:5" is stored as "string:int32:5" and
// so comes back as text, not as a number.
std::string EncodeSettingsValue(const TSettingsValue& value) {
    std::string out(TypeTag(value.Type));
    out.push_back(':');
    switch (value.Type) {
    case svInt32:
        // Narrowing keeps the stored number within what ParseInt32 accepts on reading: a Number of
        // 4294967297 is written as "int32:1".
        out += std::to_string(static_cast<int32_t>(value.Number));
        break;
    case svInt64:
        out += std::to_string(value.Number);
        break;
    case svBinary:
        for (char c : value.Text)
            AppendHexByte(out, static_cast<unsigned char>(c));
        break;
    case svString:
    case svExpandString:
    case svMultiString:
        out += EscapeText(value.Text);
        break;
    }
    return out;
}

std::optional<TSettingsValue> DecodeSettingsValue(std::string_view text) {
    TSettingsValue value;
    const size_t colon = text.find(':');
    const TTypeTag* tag = nullptr;
    if (colon != std::string_view::npos)
        for (const TTypeTag& candidate : kTypeTags)
            if (candidate.Tag == text.substr(0, colon)) tag = &candidate;
    if (!tag) {
        value.Type = svString;
        value.Text = std::string(text);
        return value;
    }
    value.Type = tag->Type;
    const std::string_view payload = text.substr(colon + 1);
    switch (value.Type) {
    case svInt32: {
        const auto number = ParseInt32(payload);
        if (!number) return std::nullopt;
        value.Number = *number;
        break;
    }
    case svInt64: {
        const auto number = ParseInt64(payload);
        if (!number) return std::nullopt;
        value.Number = *number;
        break;
    }
    case svBinary: {
        auto bytes = DecodeHex(payload);
        if (!bytes) return std::nullopt;
        value.Text = std::move(*bytes);
        break;
    }
    case svString:
    case svExpandString:
    case svMultiString: {
        auto unescaped = UnescapeText(payload);
        if (!unescaped) return std::nullopt;
        value.Text = std::move(*unescaped);
        break;
    }
    }
    return value;
}

std::optional<TSettingsValue> ReadSettingsFileValue(const std::string& file, std::string_view section,
                                                    std::string_view name) {
    if (file.empty() || !IsValidSettingsName(name)) return std::nullopt;
    const std::optional<std::string> data = ReadWholeFile(file);
    if (!data) return std::nullopt;
    CSimpleIniA ini;
    if (ini.LoadData(*data) < 0) return std::nullopt;
    // The null default tells a missing key from one with an empty value. CSimpleIniA compares
    // section and key names without regard to ASCII case.
    const char* text = ini.GetValue(std::string(section).c_str(), std::string(name).c_str(), nullptr);
    if (!text) return std::nullopt;
    auto value = DecodeSettingsValue(text);
    // Raising here keeps a damaged value apart from a missing one, for which callers would go on
    // to the next store or a default.
    if (!value) throw Error(Format("Invalid setting \"%0:s\" in %1:s", {name, file}));
    return value;
}

bool WriteSettingsFileValue(const std::string& file, std::string_view section, std::string_view name,
                            const TSettingsValue& value) {
    if (file.empty() || !IsValidSettingsName(name)) return false;
    CSimpleIniA ini;
    // Keeps the "Name=value" form, without blanks around the equals sign.
    ini.SetSpaces(false);
    if (FileExists(file)) {
        // A file we cannot read is not replaced by one that lacks its other values.
        const std::optional<std::string> data = ReadWholeFile(file);
        if (!data || ini.LoadData(*data) < 0) return false;
    }
    if (ini.SetValue(std::string(section).c_str(), std::string(name).c_str(),
                     EncodeSettingsValue(value).c_str()) < 0)
        return false;
    std::string text;
    if (ini.Save(text) < 0) return false;
    return ReplaceFile(file, text);
}

// Machine-wide files that are missing or lack the name are passed over. A malformed value in one
// of them raises at once, so later files are not tried.
std::optional<TSettingsValue> ReadSettingsValue(TSettingsRoot root, std::string_view appName,
                                                std::string_view name) {
    const std::string section = SettingsSection(appName);
    if (root == srCurrentUser) return ReadSettingsFileValue(SettingsUserFile(appName), section, name);
    for (const std::string& file : SettingsMachineFiles(appName))
        if (auto value = ReadSettingsFileValue(file, section, name)) return value;
    return std::nullopt;
}

bool WriteSettingsValue(TSettingsRoot root, std::string_view appName, std::string_view name,
                        const TSettingsValue& value) {
    if (root != srCurrentUser) return false;
    return WriteSettingsFileValue(SettingsUserFile(appName), SettingsSection(appName), name, value);
}

} // namespace tolvane
