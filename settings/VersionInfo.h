#pragma once
// The running program's version information (product name, versions, internal name) as name=value texts.

#include <string>
#include <utility>
#include <vector>

namespace tolvane {

// One table of version texts, in the order they were defined.
struct TVersionStringTable {
    std::string Name; // language and character set, e.g. "040904B0"
    std::vector<std::pair<std::string, std::string>> Entries;
};

// What a program carries about itself; tolvane_add_version_info (CMake) generates one per program.
struct TVersionResource {
    std::vector<TVersionStringTable> StringTables;
};

// The running program's version resource; nullptr in a program that carries none.
const TVersionResource* ProgramVersionResource();

class TVersionInfo {
public:
    TVersionInfo();
    virtual ~TVersionInfo();
    TVersionInfo(const TVersionInfo&) = delete;
    TVersionInfo& operator=(const TVersionInfo&) = delete;

    // Takes the tables of the module's resource; a module without one leaves the object unloaded.
    void Load(const TVersionResource* module);
    bool IsLoaded() const { return loaded_; }
    const std::vector<TVersionStringTable>& GetStringTables() const { return resource_.StringTables; }

    // Every entry with a non-blank value as "name=value" (names and values cut to 255 characters); a name
    // met again in a later table replaces the earlier value in place. False, with an empty list, when
    // nothing is loaded.
    bool GetVersionStrings(std::vector<std::string>& list) const;

private:
    bool loaded_ = false;
    TVersionResource resource_;
};

// Creates the process-wide instance from the running program on the first call.
void EnsureVersionInfo();
// GetVersionStrings of the process-wide instance.
bool GetVersionStrings(std::vector<std::string>& list);
// The "ProductName" entry of the running program, "" when it has none.
std::string GetProductName();
// The value of a "name=value" line of the list (name compared without ASCII case), "" when absent.
std::string VersionStringValue(const std::vector<std::string>& list, const std::string& name);

} // namespace tolvane
