#pragma once
// Folders and files on disk: existence tests, private folders, the folder of the loaded library.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

bool IsDirectory(const std::string& path);

// The size of a regular file (symbolic links followed); nullopt when there is none.
std::optional<uint64_t> RegularFileSize(const std::string& path);

// Creates every missing level mode 0700 (the folders hold keys and saved games, private to the user);
// throws tolvane::Error when the folder cannot be made.
void CreateFolder(const std::string& path);

// The folder of the program or shared library this code is linked into, without a trailing "/"; empty
// when unknown.
std::string LibraryFolder();

// Copies a regular file to a new file with the mode, through a temporary file beside the target that is
// renamed over it, so that the target is never seen half-written. Throws tolvane::Error on failure.
void CopyFileAtomic(const std::string& source, const std::string& target, uint32_t mode);

} // namespace tolvane
