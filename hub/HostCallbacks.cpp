/*
 * Turns a pointer into a number without dereferencing it.
 */
#include "hub/HostCallbacks.h"

namespace tolvane {

extern "C" int32_t ProcessorCallbackStub(int32_t /*argCount*/, const intptr_t* args) {
    // Null gives 0.
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(args));
}

} // namespace tolvane
