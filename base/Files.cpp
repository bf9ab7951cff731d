/*
 * Wraps the POSIX calls for testing paths, creating folders, finding the loaded module's folder
 * and copying files. The lookups report failure through their return value, while folder creation
 * and copying throw Error with a message. In the copy, TFileDescriptor owns both descriptors,
 * WriteAll moves the data, and the rename happens only after each earlier step has succeeded.
 */
#include "base/Files.h"

#include "base/Error.h"
#include "base/Format.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {

namespace {

std::string ErrnoText() {
    return std::strerror(errno);
}

// A single write may accept fewer bytes than offered, so the loop advances by what was taken: if
// 40000 of 65536 go out, the next call offers the remaining 25536.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

TFileDescriptor::~TFileDescriptor() {
    if (fd_ >= 0) close(fd_);
}

bool TFileDescriptor::Close() {
    const int fd = fd_;
    // Cleared before closing, so the destructor cannot close the same number again after the
    // system has reused it for another file.
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<uint64_t> RegularFileSize(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

std::string UnusedNameBeside(const std::string& path, const std::string& suffix) {
    std::string name = path + suffix;
    struct stat info {};
    // With lstat a dangling symbolic link still counts as a taken name; stat would report it as
    // absent.
    for (int n = 2; lstat(name.c_str(), &info) == 0; ++n)
        name = path + suffix + std::to_string(n);
    return name;
}

void CreateFolder(const std::string& path) {
    // Searching from index 1 skips the leading slash: "/a/b" makes "/a", then "/a/b".
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string level = path.substr(0, slash);
        if (!level.empty() && mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)
            throw Error(Format("Unable to create directory \"%0:s\": %1:s", {level, ErrnoText()}));
        if (slash == std::string::npos) break;
    }
    // EEXIST is accepted above even when a plain file holds the name, so the final path is tested
    // here. An empty path also ends here.
    if (!IsDirectory(path)) throw Error(Format("Unable to create directory \"%0:s\"", {path}));
}

namespace {
// Gives dladdr an address that lies inside this module.
const int kAnchor = 0;
}

std::string LibraryFolder() {
    Dl_info info{};
    if (dladdr(&kAnchor, &info) == 0 || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

void CopyFileAtomic(const std::string& source, const std::string& target, uint32_t mode) {
    TFileDescriptor in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) throw Error(Format("Cannot read \"%0:s\": %1:s", {source, ErrnoText()}));
    // Placed beside the target because rename cannot cross file systems.
    const std::string temporary = target + ".tmp" + std::to_string(getpid());
    // A leftover of the same name would make O_EXCL fail below.
    unlink(temporary.c_str());
    TFileDescriptor out(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(mode)));
    if (out.Get() < 0) throw Error(Format("Cannot create \"%0:s\": %1:s", {temporary, ErrnoText()}));
    // From here on failures are recorded, not thrown, so that the one exit at the end can remove
    // the temporary file.
    std::string failure;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t count = read(in.Get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            failure = Format("Cannot read \"%0:s\": %1:s", {source, ErrnoText()});
            break;
        }
        if (count == 0) break;
        if (!WriteAll(out.Get(), buffer.data(), static_cast<size_t>(count))) {
            failure = Format("Cannot write \"%0:s\": %1:s", {temporary, ErrnoText()});
            break;
        }
    }
    // The umask must not narrow the mode asked for.
    if (failure.empty() && fchmod(out.Get(), static_cast<mode_t>(mode)) != 0)
        failure = Format("Cannot set the mode of \"%0:s\": %1:s", {temporary, ErrnoText()});
    // Flushed before the rename, so a crash cannot leave the target's name on unwritten data.
    if (failure.empty() && fsync(out.Get()) != 0)
        failure = Format("Cannot write \"%0:s\": %1:s", {temporary, ErrnoText()});
    if (!out.Close() && failure.empty())
        failure = Format("Cannot write \"%0:s\": %1:s", {temporary, ErrnoText()});
    if (failure.empty() && rename(temporary.c_str(), target.c_str()) != 0)
        failure = Format("Cannot create \"%0:s\": %1:s", {target, ErrnoText()});
    if (!failure.empty()) {
        unlink(temporary.c_str());
        throw Error(failure);
    }
}

} // namespace tolvane
