#pragma once
// Runs a test in a time zone of its choosing and gives the process its own zone back afterwards.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tolvane::testing {

// Central European time with its changes of the clocks, written out so that no zone database is needed:
// forward at 01:00 UTC on the last Sunday of March, back at 01:00 UTC on the last Sunday of October.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

class TScopedTimeZone {
public:
    explicit TScopedTimeZone(const char* zone) {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TScopedTimeZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TScopedTimeZone(const TScopedTimeZone&) = delete;
    TScopedTimeZone& operator=(const TScopedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

} // namespace tolvane::testing
