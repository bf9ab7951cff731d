/*
 * Describes an exception by its demangled dynamic type and message or, given null, lists the
 * caller's stack with one symbol line per frame.
 */
#include "client/net/ExceptionReport.h"

#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <typeinfo>

namespace tolvane {

namespace {

constexpr int kMaxFrames = 20;

std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    // A name that cannot be demangled is returned as it stands.
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

} // namespace

std::string ExceptionReportText(const std::exception* exception) {
    if (exception) return Demangle(typeid(*exception).name()) + ": " + exception->what();
    // One more frame than reported: this function's own is left out.
    void* frames[kMaxFrames + 1];
    const int count = backtrace(frames, kMaxFrames + 1);
    // One malloc'd block holds the pointers and the strings, so a single free releases both; when
    // it is null, each frame still gets a "?" line.
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
    std::string text;
    for (int i = 1; i < count; ++i) {
        text += symbols ? symbols.get()[i] : "?";
        text += "\n";
    }
    return text;
}

} // namespace tolvane
