#pragma once
// Typed per-user program settings that fall back to machine-wide presets and then to a default.

#include "settings/SettingsStore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

// Holds no open file between calls: create one when needed, read or write, free it. Reads try the user's
// store, then the machine-wide one, then the default; writes go to the user's store only.
class TAppSettings {
public:
    TAppSettings();
    virtual ~TAppSettings();

    // The application key name: AppName when set, else the running program's "InternalName", else the
    // program's file name.
    virtual std::string GetAppName() const;
    virtual void SetAppName(const std::string& value);

    virtual std::string ReadString(const std::string& name);
    virtual void WriteString(const std::string& name, const std::string& value);
    virtual std::string ReadStringDefault(const std::string& name, const std::string& defaultValue);
    virtual void WriteStringDefault(const std::string& name, const std::string& defaultValue,
                                    const std::string& value);
    virtual int32_t ReadInteger(const std::string& name);
    virtual void WriteInteger(const std::string& name, int32_t value);
    virtual int32_t ReadIntegerDefault(const std::string& name, int32_t defaultValue);
    virtual void WriteIntegerDefault(const std::string& name, int32_t defaultValue, int32_t value);
    virtual bool ReadBool(const std::string& name);
    virtual void WriteBool(const std::string& name, bool value);
    virtual bool ReadBoolDefault(const std::string& name, bool defaultValue);
    virtual void WriteBoolDefault(const std::string& name, bool defaultValue, bool value);
    // The text cut at every CR LF: a missing or empty value gives one empty element.
    virtual std::vector<std::string> ReadStrings(const std::string& name);
    // The elements joined with CR LF; one element is a plain text, more are several lines.
    virtual void WriteStrings(const std::string& name, const std::vector<std::string>& values);

    // The primitives take the name without Prefix.
    virtual bool ReadRegistryString(TSettingsRoot root, const std::string& name, std::string& value,
                                    const std::string& defaultValue);
    virtual bool WriteRegistryString(TSettingsRoot root, const std::string& name, const std::string& value);
    virtual bool ReadRegistryInteger(TSettingsRoot root, const std::string& name, int32_t& value,
                                     int32_t defaultValue);
    virtual bool WriteRegistryInteger(TSettingsRoot root, const std::string& name, int32_t value);

    // Put in front of every value name by the typed operations ("FormMain." names a window's values).
    std::string Prefix;

private:
    std::string appName_;
};

} // namespace tolvane
