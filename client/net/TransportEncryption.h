#pragma once
// The client's line encryption after the key exchange: the shared transport codec, which keeps the counter
// both directions share and refuses received lines that repeat or lag a window's length behind.

#include "protocol/TransportCodec.h"

namespace tolvane {

using TTransportEncryption = TTransportCodec;

} // namespace tolvane
