#pragma once
// Cuts the bytes received on a connection into lines, shared by the command server and the client.

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// A line ends at CR or LF; CR LF and LF CR end one line. The sender appends CR LF.
class TTCPLineBuffer {
public:
    // The server skips empty lines; the client hands them on, since an empty reply line still counts.
    explicit TTCPLineBuffer(size_t maxLineLength, bool keepEmptyLines = false)
        : maxLineLength_(maxLineLength), keepEmptyLines_(keepEmptyLines) {}

    // Appends the lines that the bytes complete to `lines`. False once the line being received is longer
    // than the maximum; the lines completed before it are still appended.
    bool Append(std::string_view data, std::vector<std::string>& lines);
    // Whether bytes of a line whose end has not come yet are held.
    bool HasUnfinishedLine() const { return !pending_.empty(); }
    // The bytes of that line received so far.
    size_t UnfinishedLength() const { return pending_.size(); }
    // The memory that line holds so far: its bytes and the room they have grown into.
    size_t UnfinishedBytes() const { return pending_.empty() ? 0 : pending_.capacity(); }
    // Drops the unfinished line and frees its memory.
    void Clear() {
        pending_ = std::string();
        lastEnd_ = 0;
    }

private:
    std::string pending_;
    size_t maxLineLength_;
    bool keepEmptyLines_;
    // The line end just read, so that its partner (LF after CR, CR after LF) in the next bytes is not
    // taken for an empty line; 0 when none.
    char lastEnd_ = 0;
};

} // namespace tolvane
