#pragma once
// The functions a host binds by name to drive the hub: the library's only visible symbols.

#include "hub/HostCallbacks.h"

#include <cstdint>

#define TOLVANE_HUB_EXPORT __attribute__((visibility("default")))

extern "C" {

// Creates the hub on the first call; later calls only count. 0, or -7 when the hub cannot be created.
TOLVANE_HUB_EXPORT int32_t TESSELCP_INIT();
// Frees the hub when the count drops to 0 (every worker is joined first). -7 when not initialised.
TOLVANE_HUB_EXPORT int32_t TESSELCP_DONE();
// Queues one request line of a client (0 = the host itself) with request flags. -7 when not initialised.
TOLVANE_HUB_EXPORT int32_t TESSELCP_ADDREQUEST(int32_t clientID, const char* request, int32_t flags);
// Stores the host callback under its id; a null function removes it. -7 when not initialised.
TOLVANE_HUB_EXPORT int32_t TESSELCP_REGISTERCALLBACK(int32_t id, tolvane::THostCallbackProc proc);
// A client connected (non-zero) or gone (0), with its address text. -7 when not initialised.
TOLVANE_HUB_EXPORT int32_t TESSELCP_REGISTERCLIENT(int32_t clientID, int32_t connected, const char* address);
// The host is stopping: from now on a client's departure changes no game, and no client request reaches a
// processor. At once, from any thread; the TERMINATE that saves comes after. -7 when not initialised.
TOLVANE_HUB_EXPORT int32_t TESSELCP_STOPPING();
// Why the last TESSELCP_INIT failed, empty when it did not: before the host's callbacks are registered the
// hub has no log, so the host's own line names the cause. Valid until the next TESSELCP_INIT.
TOLVANE_HUB_EXPORT const char* TESSELCP_INITERROR();
// Whether the host should read no more of the client's connection for now: its client (its address, or its
// user once logged in) has its share of the workers waiting and the connection has requests of its own under
// way. 1, and the host's callback hcShareDrained is then called with the client id, from a worker, once fewer
// wait or the connection's own requests have ended; 0 when not. Any thread. -7 when not initialised.
TOLVANE_HUB_EXPORT int32_t TESSELCP_SHAREWAITING(int32_t clientID);
}
