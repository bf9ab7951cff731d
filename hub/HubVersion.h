#pragma once
// The hub library's name and version, as ?VERSION reports them and as its data folder is named.

namespace tolvane {

inline constexpr const char* kHubInternalName = "HUBCP";
inline constexpr const char* kHubFileVersion = "0.14.0.0";

} // namespace tolvane
