#pragma once
// A shared library loaded for the lifetime of the object, and where command processor libraries live.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class TPlugin {
public:
    // Loads the library at `path` with all symbols bound now and kept local; throws tolvane::Error with the
    // loader's message when it fails.
    explicit TPlugin(const std::string& path);
    ~TPlugin();
    TPlugin(TPlugin&& other) noexcept;
    TPlugin& operator=(TPlugin&& other) noexcept;
    TPlugin(const TPlugin&) = delete;
    TPlugin& operator=(const TPlugin&) = delete;

    // Loads the processor `name` (lib<name in lower case>.so) from `folder`, by default the folder of
    // the running program. The name is checked before any file is touched.
    static TPlugin LoadProcessor(std::string_view name, std::string_view folder = {});

    // The exported symbol; Symbol throws tolvane::Error when it is missing, FindSymbol gives nullptr.
    void* Symbol(const std::string& name) const;
    void* FindSymbol(const std::string& name) const;

    template <class F>
    F Function(const std::string& name) const {
        return reinterpret_cast<F>(Symbol(name));
    }

    const std::string& Path() const { return path_; }

private:
    void* handle_ = nullptr;
    std::string path_;
};

// A processor name is 1 to 64 ASCII letters, digits or underscores.
bool IsValidProcessorName(std::string_view name);

// The folder of the running program, without a trailing "/".
std::string ProgramFolder();

// folder + "/lib" + name in lower case + ".so"; an empty folder means ProgramFolder(). Throws
// tolvane::Error for an invalid name.
std::string ProcessorFilePath(std::string_view name, std::string_view folder = {});

// The path of the processor's library when the name is valid and the file exists, else nullopt.
std::optional<std::string> FindProcessorFile(std::string_view name, std::string_view folder = {});

} // namespace tolvane
