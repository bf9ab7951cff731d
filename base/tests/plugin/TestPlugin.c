/* A tiny library for the plug-in loader's tests. */

__attribute__((visibility("default"))) int TestPluginAnswer(void) {
    return 42;
}

__attribute__((visibility("default"))) const char* TestPluginGreeting(void) {
    return "hello";
}

int TestPluginHidden(void) {
    return 7;
}
