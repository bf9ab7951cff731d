#pragma once
// Shared by the benchmarks that run a game server: a server that keeps its log to itself, and a data folder
// of its own that goes with the benchmark.

#include "gamecp/TolvaneServer.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace tolvane::bench {

class TQuietServer : public TTolvaneServer {
public:
    using TTolvaneServer::TTolvaneServer;
    ~TQuietServer() override { StopGameFileWriter(); }

protected:
    void WriteLogLine(const std::string&) override {}
};

class TTempFolder {
public:
    TTempFolder() {
        char pattern[] = "/tmp/tolvane_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TTempFolder() { [[maybe_unused]] int ignored = std::system(("rm -rf '" + path_ + "'").c_str()); }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace tolvane::bench
