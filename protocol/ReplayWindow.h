#pragma once
// The counters of one client's encrypted lines that the hub has already accepted: a sliding window that
// refuses a repeated line and one far older than the newest, but takes lines that arrive out of order.

#include <bitset>
#include <cstdint>

namespace tolvane {

// Counters are compared as serial numbers (RFC 1982), so the window follows the 32-bit counter across its
// wrap from 0xFFFFFFFF to 0. Not synchronised: the owner's lock guards it.
class TReplayWindow {
public:
    // How many counters, the newest included, the window remembers.
    static constexpr uint32_t kSize = 1024;

    // True when the counter was not accepted before and lies within the window; it is then recorded.
    bool Accept(uint32_t counter);
    // Whether Accept would take the counter, without recording it.
    bool WouldAccept(uint32_t counter) const;
    // The newest counter accepted; 0 before the first.
    uint32_t Newest() const { return newest_; }

    // How far a received counter may run ahead of the receiver's shared counter. The peer's counter is
    // one more than the larger of those it sent and received, so it runs ahead by the lines still on their
    // way at most. An old line cut short at its front still decrypts, with a counter that is noise: this
    // bound refuses it but for a chance of one in 4096.
    static constexpr uint32_t kMaxAhead = 1u << 20;
    static bool WithinReach(uint32_t counter, uint32_t shared) {
        return static_cast<int32_t>(counter - shared) <= static_cast<int32_t>(kMaxAhead);
    }

private:
    bool started_ = false;
    uint32_t newest_ = 0;
    // Bit i: the counter newest_ - i was accepted.
    std::bitset<kSize> seen_;
};

} // namespace tolvane
