#pragma once
// Folders and files on disk: existence tests, private folders, the folder of the loaded library.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

// Closes the descriptor when it goes out of scope.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : fd_(fd) {}
    ~TFileDescriptor();
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now, reporting what close reports (a delayed write error shows here).
    bool Close();

private:
    int fd_;
};

bool IsDirectory(const std::string& path);

// The size of a regular file (symbolic links followed); nullopt when there is none.
std::optional<uint64_t> RegularFileSize(const std::string& path);

// The first of path + suffix, then path + suffix + "2", "3" and on, that names nothing yet: where a file is
// put aside without taking the place of one put aside before.
std::string UnusedNameBeside(const std::string& path, const std::string& suffix);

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
