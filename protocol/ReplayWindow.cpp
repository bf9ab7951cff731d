/*
 * Tests a counter against a bitmap anchored at the newest accepted one, and slides that bitmap
 * only once the test has passed.
 */
#include "protocol/ReplayWindow.h"

namespace tolvane {

bool TReplayWindow::WouldAccept(uint32_t counter) const {
    if (!started_) return true;
    const auto ahead = static_cast<int32_t>(counter - newest_);
    if (ahead > 0) return true;
    const uint32_t behind = newest_ - counter;
    return behind < kSize && !seen_.test(behind);
}

bool TReplayWindow::Accept(uint32_t counter) {
    if (!WouldAccept(counter)) return false;
    if (!started_) {
        started_ = true;
        newest_ = counter;
        seen_.reset();
        seen_.set(0);
        return true;
    }
    const auto ahead = static_cast<int32_t>(counter - newest_);
    if (ahead > 0) {
        // A jump of 1024 or more leaves no remembered counter in range; going from 10 to 13 moves
        // the bits up by 3, so 10 becomes bit 3.
        if (static_cast<uint32_t>(ahead) >= kSize)
            seen_.reset();
        else
            seen_ <<= static_cast<size_t>(ahead);
        seen_.set(0);
        newest_ = counter;
        return true;
    }
    seen_.set(newest_ - counter);
    return true;
}

} // namespace tolvane
