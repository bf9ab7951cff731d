#pragma once
// The program's own fonts: made available to its windows for as long as it runs, registered with the
// application only when the system does not already have the family.

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The family that stands in for "Arial" and "FRUTIGER": metric-compatible and shipped by Debian.
inline constexpr const char* SansFontFamily = "Liberation Sans";

// One font the program asks for by key: the family its file declares and where the file may lie.
struct TFontResource {
    std::string Name;
    std::string Family;
    std::vector<std::string> Files; // first existing one is used
};

class TTLFonts {
public:
    // "DSEG7": the italic DSEG7 Modern of fonts-dseg; "FRUTIGER": Liberation Sans of fonts-liberation2.
    static std::vector<TFontResource> DefaultResources();

    explicit TTLFonts(std::vector<TFontResource> resources = DefaultResources());
    ~TTLFonts();
    TTLFonts(const TTLFonts&) = delete;
    TTLFonts& operator=(const TTLFonts&) = delete;

    // Registers the font's file unless its family is installed. An unknown name or a missing file
    // throws "Resource <name> not found" and keeps nothing; a file Qt cannot read registers nothing.
    void LoadFont(std::string_view name);
    // The application font ids this object registered; removed again on destruction.
    const std::vector<int>& Handles() const { return handles_; }

private:
    std::vector<TFontResource> resources_;
    std::vector<int> handles_;
};

} // namespace tolvane
