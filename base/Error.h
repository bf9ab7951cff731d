#pragma once
// The one exception type of the system: its text reaches clients unchanged.

#include <stdexcept>
#include <string>

namespace tolvane {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tolvane
