#pragma once
// Shared by the benchmarks that report latencies per request.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tolvane::bench {

// The value below which that fraction of the values lies; 0 for none.
inline double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

} // namespace tolvane::bench
