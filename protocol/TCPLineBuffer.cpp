/*
 * Gathers bytes until a CR or LF arrives, carrying the partial line and the last line end over to
 * the next call.
 */
#include "protocol/TCPLineBuffer.h"

namespace tolvane {

bool TTCPLineBuffer::Append(std::string_view data, std::vector<std::string>& lines) {
    for (;;) {
        // An empty call keeps the mark, so "a\r" and a later "\nb" still count as one line end,
        // not two.
        if (lastEnd_ != 0 && !data.empty()) {
            const char partner = lastEnd_ == '\r' ? '\n' : '\r';
            if (data.front() == partner) data.remove_prefix(1);
            lastEnd_ = 0;
        }
        const size_t end = data.find_first_of("\r\n");
        const size_t length = end == std::string_view::npos ? data.size() : end;
        if (pending_.size() + length > maxLineLength_) return false;
        pending_.append(data.substr(0, length));
        if (end == std::string_view::npos) return true;
        if (!pending_.empty() || keepEmptyLines_) {
            lines.push_back(std::move(pending_));
            pending_.clear();
        }
        lastEnd_ = data[end];
        data.remove_prefix(end + 1);
    }
}

} // namespace tolvane
