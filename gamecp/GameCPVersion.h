#pragma once
// The game library's name and version, as ?VERSION reports them and as the game database is stamped.

namespace tolvane {

inline constexpr const char* kGameCPInternalName = "TOLVANECP";
inline constexpr const char* kGameCPFileVersion = "0.20.0.7";

} // namespace tolvane
