#pragma once
// The text of an error report: what was thrown, or where the program stands.

#include <exception>
#include <string>

namespace tolvane {

// With an exception: its type name (demangled), ": " and its message. Without one: the caller's stack,
// one frame a line, at most 20 frames.
std::string ExceptionReportText(const std::exception* exception);

} // namespace tolvane
