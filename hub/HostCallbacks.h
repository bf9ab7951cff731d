#pragma once
// The functions a host registers with the hub by number, and the stub the hub hands on to processors.

#include "protocol/ProcessorInterface.h"

#include <cstdint>

namespace tolvane {

// Registered by the hub as callback 7: it only gives back its argument array's address (truncated).
extern "C" int32_t ProcessorCallbackStub(int32_t argCount, const intptr_t* args);

} // namespace tolvane
