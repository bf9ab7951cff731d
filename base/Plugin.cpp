/*
 * Loads shared libraries through dlopen and works out which file belongs to a command processor. A
 * TPlugin owns one loader handle, which moves from object to object and is closed once by the last
 * owner. Names are checked before they become part of a path, and both LoadProcessor and
 * FindProcessorFile build that path with ProcessorFilePath.
 */
#include "base/Plugin.h"

#include "base/Error.h"
#include "base/Strings.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

constexpr size_t kMaxProcessorNameLength = 64;

// dlerror clears the message as it returns it, so it can be fetched once per failure.
std::string LoaderError(const char* fallback) {
    const char* text = dlerror();
    return text ? text : fallback;
}

} // namespace

TPlugin::TPlugin(const std::string& path) : path_(path) {
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw Error("Cannot load library '" + path + "': " + LoaderError("unknown error"));
}

// Addresses obtained from Symbol, FindSymbol or Function must not be used after this, as the
// library may be unmapped.
TPlugin::~TPlugin() {
    if (handle_) dlclose(handle_);
}

TPlugin::TPlugin(TPlugin&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

TPlugin& TPlugin::operator=(TPlugin&& other) noexcept {
    // Without this test, a move to itself would close the handle and then keep it.
    if (this != &other) {
        if (handle_) dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

TPlugin TPlugin::LoadProcessor(std::string_view name, std::string_view folder) {
    return TPlugin(ProcessorFilePath(name, folder));
}

void* TPlugin::FindSymbol(const std::string& name) const {
    // A moved-from object has no handle, and dlsym takes a null one on Linux as a search through
    // the global symbols.
    if (!handle_) return nullptr;
    return dlsym(handle_, name.c_str());
}

void* TPlugin::Symbol(const std::string& name) const {
    if (!handle_) throw Error("Library '" + path_ + "' is not loaded");
    // Drops any older message, which would otherwise be taken for a failure of this lookup.
    dlerror();
    void* address = dlsym(handle_, name.c_str());
    // A symbol may legitimately have the address 0; only dlerror tells a failure.
    if (const char* failure = dlerror())
        throw Error("Symbol '" + name + "' not found in '" + path_ + "': " + failure);
    return address;
}

// With "/" and "." refused, a name cannot add a path part of its own.
bool IsValidProcessorName(std::string_view name) {
    if (name.empty() || name.size() > kMaxProcessorNameLength) return false;
    for (char c : name) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string ProgramFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) throw Error("Cannot find the folder of the running program");
        // readlink cuts a long path without saying so; a completely filled buffer may mean that,
        // so try again with twice the size.
        if (static_cast<size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(length));
            const size_t slash = path.rfind('/');
            if (slash == std::string::npos) throw Error("Cannot find the folder of the running program");
            return slash == 0 ? "/" : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProcessorFilePath(std::string_view name, std::string_view folder) {
    if (!IsValidProcessorName(name)) throw Error("Invalid command processor name");
    std::string path = folder.empty() ? ProgramFolder() : std::string(folder);
    if (path.empty() || path.back() != '/') path += '/';
    return path + "lib" + LowerCase(name) + ".so";
}

std::optional<std::string> FindProcessorFile(std::string_view name, std::string_view folder) {
    // Checked here because ProcessorFilePath would throw for such a name.
    if (!IsValidProcessorName(name)) return std::nullopt;
    std::string path = ProcessorFilePath(name, folder);
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts, while a directory does not.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return path;
}

} // namespace tolvane
