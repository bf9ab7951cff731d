#pragma once
// The contract between the hub and the command processor libraries it loads: entry points (bound by their
// upper-cased names), their result codes, and the host callbacks by number.

#include <cstdint>

namespace tolvane {

using TProcessorInitProc = int32_t (*)();
using TProcessorDoneProc = int32_t (*)();
using TProcessorDestroyProc = int32_t (*)();
using TProcessorOpenRequestProc = int32_t (*)(int32_t requestID);
using TProcessorSetRequestProc = int32_t (*)(int32_t requestID, const char* json);
using TProcessorProcessRequestProc = int32_t (*)(int32_t requestID);
// With a null buffer: *size becomes the text's length plus one. With a buffer of *size + 1 bytes: the text
// (cut to *size bytes) and a zero are written and *size becomes the text's length.
using TProcessorGetRequestProc = int32_t (*)(int32_t requestID, char* buffer, int32_t* size);
using TProcessorCloseRequestProc = int32_t (*)(int32_t requestID);
// The host's answer whether a request should end early, because its client has gone or the host is
// stopping: nonzero means stop. A processor asks it only on the thread that runs TESSELCP_PROCESSREQUEST for
// that request, while it runs.
using TProcessorStopCheck = int32_t (*)(int32_t requestID);
// Optional: the host hands the processor its stop check once the processor has started, and may hand it
// again. The processor asks it before each command of a request and now and then within long work (a path
// search gives up); stopped, it answers the command it did not run with an ERROR and runs none after it.
using TProcessorSetStopCheckProc = int32_t (*)(TProcessorStopCheck check);

inline constexpr const char* kProcInit = "TESSELCP_INIT";
inline constexpr const char* kProcDone = "TESSELCP_DONE";
// Exported by processors; no host calls it.
inline constexpr const char* kProcDestroy = "TESSELCP_DESTROY";
inline constexpr const char* kProcOpenRequest = "TESSELCP_OPENREQUEST";
inline constexpr const char* kProcSetRequest = "TESSELCP_SETREQUEST";
inline constexpr const char* kProcProcessRequest = "TESSELCP_PROCESSREQUEST";
inline constexpr const char* kProcGetRequest = "TESSELCP_GETREQUEST";
inline constexpr const char* kProcCloseRequest = "TESSELCP_CLOSEREQUEST";
inline constexpr const char* kProcSetStopCheck = "TESSELCP_SETSTOPCHECK";

// Result codes of the processor entry points.
inline constexpr int32_t kProcOk = 0;
inline constexpr int32_t kProcNothingDone = -1;    // no command gave a result
inline constexpr int32_t kProcUnknownCommand = -2; // also INIT or TERMINATE from an untrusted request
inline constexpr int32_t kProcRequestState = -3;   // open: already open; close: not open
inline constexpr int32_t kProcNoItem = -4;         // the request holds no command item
inline constexpr int32_t kProcItemSet = -5;        // the request already holds a command item
inline constexpr int32_t kProcCommandFailed = -6;  // a handler raised: answered with ERROR
inline constexpr int32_t kProcNotInitialised = -7; // no processor, or a keyword without handler
inline constexpr int32_t kProcOtherProcessor = -8; // an INIT for another processor

// Numbers of the host callbacks.
enum THostCallbackID : uint32_t {
    hcSendText = 1,     // client id, text address, text length
    hcCloseClient = 3,  // client id
    hcTerminated = 4,   // no arguments
    hcLog = 5,          // text address, text length, level
    hcListen = 6,       // port
    hcProcessor = 7,    // the hub's own entry, whose address processors receive
    hcShareDrained = 8, // client id: a connection held for its client's share may be read again
};

// Exported by the command server program, and found by a processor with dlsym(RTLD_DEFAULT, ...): a
// processor whose stop could not save its games calls it, and the program then exits with an error. Under
// another host there is none, and the processor's log line alone tells it.
inline constexpr const char* kHostStopNotSaved = "TESSELSRV_STOPNOTSAVED";
using THostStopNotSavedProc = void (*)();

// Levels of the log lines of callback 5; the command server prints the first two.
inline constexpr int32_t kErrorLogLevel = 0;
inline constexpr int32_t kWarningLogLevel = 1;

// Arguments travel as pointer-sized cells, since some of them are text addresses. The result is not read.
using THostCallbackProc = int32_t (*)(int32_t argCount, const intptr_t* args);

} // namespace tolvane
