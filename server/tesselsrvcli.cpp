// The command server program: serves game clients over TCP through the hub library.

#include "base/EventQueue.h"
#include "server/CommandServerCLI.h"
#include "settings/VersionInfo.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    tolvane::TEventQueue queue;
    try {
        tolvane::TCommandServerCLI application(queue, {argv, argv + argc}, std::cout);
        application.Title = tolvane::GetProductName();
        return application.Run();
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        return 1;
    }
}
