// The main program of every test program.
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define TOLVANE_LEAK_CHECK_AT_END 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_LEAK_CHECK_AT_END 1
#endif
#endif

#ifdef TOLVANE_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace {

std::set<std::string> ThreadIDs() {
    std::set<std::string> ids;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ids.insert(it->path().filename().string());
    return ids;
}

// The scanner stops every thread of the process; one that is just starting or ending can crash it. Waits,
// at most a second, until the set of threads has stayed the same for a moment.
void WaitForSettledThreads() {
    using namespace std::chrono_literals;
    std::set<std::string> before = ThreadIDs();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(25ms);
        std::set<std::string> now = ThreadIDs();
        if (now == before) return;
        before = std::move(now);
    }
}

} // namespace
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef TOLVANE_LEAK_CHECK_AT_END
    // The leak scan that would run at exit comes after the static destructors, which end the threads of the
    // display connection, the message bus and the shader cache; a thread caught half-way out crashes the
    // scanner at random. Here those threads still sit idle, and once this scan has run the one at exit does
    // not. A leak ends the program with the sanitizer's failure code, as at exit.
    WaitForSettledThreads();
    __lsan_do_leak_check();
#endif
    return result;
}
