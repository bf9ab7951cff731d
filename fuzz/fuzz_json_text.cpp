// Fuzz target: the JSON text reader, and that what it accepts writes and reads back unchanged.

#include "base/JsonText.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = tolvane::ParseJsonText(text);
    if (!value) return 0;
    const std::string written = tolvane::JsonToText(*value);
    const auto reread = tolvane::ParseJsonText(written);
    if (!reread || tolvane::JsonToText(*reread) != written) std::abort();
    return 0;
}
