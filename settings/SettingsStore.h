#pragma once
// Typed named values in INI files: the per-user settings file and the machine-wide ones below it.
//
// The values of an application live in the section "Software\<name>" of
// ${XDG_CONFIG_HOME:-~/.config}/<name>/settings.ini (the user's file, the only one written) and of
// <dir>/<name>/settings.ini for each dir of ${XDG_CONFIG_DIRS:-/etc/xdg} (machine-wide, read in order).
// A value is written "Name=<type>:<payload>", type one of string, expand, int32, int64, lines, binary;
// text payloads use C escapes (\\ \n \r \t \xHH ...), so any byte sequence survives a line-based file,
// numbers are signed decimal, binary is two hexadecimal digits per byte. A value without a known type
// prefix is a string taken as it stands, so a hand-written "ServerPort=7777" works.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Which store a value is read from or written to: the user's file or the machine-wide files.
enum TSettingsRoot : int32_t { srCurrentUser, srLocalMachine };

enum TSettingsValueType : int32_t {
    svString,       // text
    svExpandString, // text that names environment variables; read as it stands
    svInt32,        // signed 32-bit number
    svInt64,        // signed 64-bit number
    svMultiString,  // several lines; Text holds them joined with CR LF
    svBinary        // bytes
};

struct TSettingsValue {
    TSettingsValueType Type = svString;
    std::string Text;   // the text, the joined lines or the bytes
    int64_t Number = 0; // the number of svInt32 (kept in its range) and svInt64
};

// The user's home folder ($HOME, else the password database), "" when there is none.
std::string UserHomeFolder();

// The user's file of the application, "" when no home folder can be found or the name cannot be a
// folder name.
std::string SettingsUserFile(std::string_view appName);
// The machine-wide files of the application, the most important first.
std::vector<std::string> SettingsMachineFiles(std::string_view appName);
// The section that holds the application's values.
std::string SettingsSection(std::string_view appName);

// A value name that a line of the file can hold (not empty, no "=", no line break, no blank at either
// end, not starting like a comment or a section).
bool IsValidSettingsName(std::string_view name);

std::string EncodeSettingsValue(const TSettingsValue& value);
// Nullopt for a typed value whose payload is malformed.
std::optional<TSettingsValue> DecodeSettingsValue(std::string_view text);

// The value, nullopt when the file cannot be read or has no such value. A value that is present but
// malformed raises tolvane::Error naming it and the file.
std::optional<TSettingsValue> ReadSettingsFileValue(const std::string& file, std::string_view section,
                                                    std::string_view name);
// Rewrites the file with the value set: a new file of mode 0600 that replaces the old one by a rename, so
// a failure leaves the old file as it was. False when the name is invalid, the old file exists but
// cannot be read, or the new one cannot be written.
bool WriteSettingsFileValue(const std::string& file, std::string_view section, std::string_view name,
                            const TSettingsValue& value);

// The value from the user's file, or from the first machine-wide file that holds it.
std::optional<TSettingsValue> ReadSettingsValue(TSettingsRoot root, std::string_view appName,
                                                std::string_view name);
// Writes to the user's file; the machine-wide files are never written (false).
bool WriteSettingsValue(TSettingsRoot root, std::string_view appName, std::string_view name,
                        const TSettingsValue& value);

} // namespace tolvane
