#pragma once
// A plain connection to the game processor behind the real server: a request and its tagged answer, the
// notices of other clients' requests passed over.

#include "server/tests/ServerTestSupport.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

namespace tolvane::testing {

// A client of the game processor that sends each request after the answer to the previous one and tells
// its answers from the notices by their tags.
class TGameClient {
public:
    explicit TGameClient(int port) : client_("127.0.0.1", port) {}

    // The processor's answer to its start line comes as a line of its own, before or after OK; the hub
    // holds the requests sent after OK until the processor has started.
    bool Use() { return client_.WriteLine("USE TolvaneCP") && WaitFor("OK;"); }

    // Sends the line without waiting for its answer.
    bool Send(const std::string& line) { return client_.WriteLine(line); }

    // The answer without its tag; empty when none comes within the bound.
    std::string Ask(const std::string& request, std::chrono::milliseconds bound = kBound) {
        const std::string tag = "TAG q" + std::to_string(++requests_) + ";";
        if (!client_.WriteLine(tag + request)) return {};
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const std::optional<std::string> line =
                client_.ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::max(deadline - std::chrono::steady_clock::now(),
                             std::chrono::steady_clock::duration::zero())));
            if (!line) return {};
            // The hub acknowledges with SENDTO where it delivered a notice of this request.
            if (line->rfind(tag, 0) == 0 && line->rfind(tag + "SENDTO ", 0) != 0)
                return line->substr(tag.size());
        }
    }

private:
    bool WaitFor(const std::string& wanted) {
        for (;;) {
            const std::optional<std::string> line = client_.ReadLine();
            if (!line) return false;
            if (*line == wanted) return true;
        }
    }

    TTestClient client_;
    int32_t requests_ = 0;
};

} // namespace tolvane::testing
