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
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef TOLVANE_LEAK_CHECK_AT_END
    // The leak scan that would run at exit comes after the static destructors, which end the threads of the
    // display connection, the message bus and the shader cache; a thread caught half-way out crashes the
    // scanner at random. Here those threads still sit idle, and once this scan has run the one at exit does
    // not. A leak ends the program with the sanitizer's failure code, as at exit.
    __lsan_do_leak_check();
#endif
    return result;
}
