#pragma once
// The functions a host registers with the hub by number, and the stub the hub hands on to processors.

#include <cstdint>

namespace tolvane {

// Numbers of the host callbacks.
enum THostCallbackID : uint32_t {
    hcSendText = 1,    // client id, text address, text length
    hcCloseClient = 3, // client id
    hcTerminated = 4,  // no arguments
    hcLog = 5,         // text address, text length, level
    hcListen = 6,      // port
    hcProcessor = 7,   // the hub's own entry, whose address processors receive
};

// Levels of the log lines of callback 5; the command server prints the first two.
inline constexpr int32_t kErrorLogLevel = 0;
inline constexpr int32_t kWarningLogLevel = 1;

// Arguments travel as pointer-sized cells, since some of them are text addresses. The result is not read.
using THostCallbackProc = int32_t (*)(int32_t argCount, const intptr_t* args);

// Registered by the hub as callback 7: it only gives back its argument array's address (truncated).
extern "C" int32_t ProcessorCallbackStub(int32_t argCount, const intptr_t* args);

} // namespace tolvane
