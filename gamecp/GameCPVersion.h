#pragma once
// The game library's name and versions, as ?VERSION and ?VERSIONNAME report them and as the game database is stamped.

namespace tolvane {

inline constexpr const char* kGameCPInternalName = "TOLVANECP";
inline constexpr const char* kGameCPFileVersion = "0.20.0.7";
// ?VERSIONNAME: the release the library belongs to.
inline constexpr const char* kGameCPProductVersion = "0.20.0.7";

} // namespace tolvane
