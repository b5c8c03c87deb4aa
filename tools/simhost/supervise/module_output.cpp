/*
 * Output past the first 64 KB goes into a ring that new bytes overwrite, so memory stays bounded
 * however much arrives. append fills the head, then grows the tail, then wraps. total_ counts
 * every byte, which lets left_out derive the gap that text puts between head and tail; marked
 * works on that text.
 */
#include "tools/simhost/supervise/module_output.hpp"

#include "tools/simhost/text/numbers.hpp"
#include "tools/simhost/text/quoting.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace simhost {

void module_output::append(const char* data, std::size_t size) {
    total_ += size;
    const std::size_t to_head = std::min(size, kept - head_.size());
    head_.append(data, to_head);
    data += to_head;
    size -= to_head;
    if (size == 0) return;
    // A piece at least as large as the ring replaces it whole, so its oldest byte is back at 0.
    if (size >= kept) {
        tail_.assign(data + size - kept, kept);
        tail_start_ = 0;
        return;
    }
    if (tail_.size() < kept) {
        const std::size_t grow = std::min(size, kept - tail_.size());
        tail_.append(data, grow);
        data += grow;
        size -= grow;
    }
    // tail_start_ is the oldest byte and so the next to overwrite: 100 new bytes written at 0 move
    // it to 100.
    while (size > 0) {
        const std::size_t n = std::min(size, kept - tail_start_);
        std::memcpy(tail_.data() + tail_start_, data, n);
        tail_start_ = (tail_start_ + n) % kept;
        data += n;
        size -= n;
    }
}

std::string module_output::tail() const {
    return tail_.substr(tail_start_) + tail_.substr(0, tail_start_);
}

uint64_t module_output::left_out() const noexcept {
    return total_ - head_.size() - tail_.size();
}

std::string module_output::text() const {
    std::string out = head_;
    if (left_out() > 0) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "[... " + counted(left_out(), "byte") + " left out ...]\n";
    }
    return out + tail();
}

std::string module_output::marked(const std::string& mark, std::size_t most_lines) const {
    const std::string all = text();
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        lines.emplace_back(all.data() + start, end - start);
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // With 10 lines and most_lines 2, the gap stands for 6 and i becomes 7, so that ++i
        // resumes at 8. The default, doubled, wraps to SIZE_MAX - 1 and still leaves nothing out.
        if (lines.size() > 2 * most_lines && i == most_lines) {
            out += mark + "[... " + counted(lines.size() - 2 * most_lines, "line") +
                   " left out ...]\n";
            i = lines.size() - most_lines - 1;
            continue;
        }
        out.append(mark).append(shown_line(lines[i])).append("\n");
    }
    return out;
}

} // namespace simhost
