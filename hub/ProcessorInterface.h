#pragma once
// The entry points of a command processor library as the hub binds them, by their upper-cased names.

#include <cstdint>

namespace tolvane {

using TProcessorInitProc = int32_t (*)();
using TProcessorDoneProc = int32_t (*)();
using TProcessorOpenRequestProc = int32_t (*)(int32_t requestID);
using TProcessorSetRequestProc = int32_t (*)(int32_t requestID, const char* json);
using TProcessorProcessRequestProc = int32_t (*)(int32_t requestID);
// With a null buffer: *size becomes the text's length plus one. With a buffer of *size bytes: the text (cut
// to *size bytes) and a zero are written and *size becomes the text's length.
using TProcessorGetRequestProc = int32_t (*)(int32_t requestID, char* buffer, int32_t* size);
using TProcessorCloseRequestProc = int32_t (*)(int32_t requestID);

inline constexpr const char* kProcInit = "TESSELCP_INIT";
inline constexpr const char* kProcDone = "TESSELCP_DONE";
inline constexpr const char* kProcOpenRequest = "TESSELCP_OpenRequest";
inline constexpr const char* kProcSetRequest = "TESSELCP_SetRequest";
inline constexpr const char* kProcProcessRequest = "TESSELCP_ProcessRequest";
inline constexpr const char* kProcGetRequest = "TESSELCP_GetRequest";
inline constexpr const char* kProcCloseRequest = "TESSELCP_CloseRequest";

// Result codes of the processor entry points that the hub tells apart.
inline constexpr int32_t kProcUnknownCommand = -2;
inline constexpr int32_t kProcNotInitialised = -7;
inline constexpr int32_t kProcOtherProcessor = -8;

} // namespace tolvane
