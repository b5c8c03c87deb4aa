#include "tools/simhost/recorder/line_file.hpp"

#include "tools/simhost/text/fixed_text.hpp"

#include <atomic>
#include <cstring>

// What follows the recording's end in the file is blank lines, and lines of a '#' and spaces: a
// line goes in after it as a comment first, which becomes the line when its first byte is stored,
// and the held line changes by one store, or by a comment at its end that becomes the rest of it.
// Between the steps, a fence keeps the compiler from merging or reordering the stores: a process
// that ends leaves the file as the last store made it.

namespace simhost {

namespace {

// The window reaches at least this far past the recording's end.
constexpr std::size_t room = std::size_t{64} << 10;

void step() noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

} // namespace

bool line_file::open(os::recording_file& file) noexcept {
    file_ = &file;
    granularity_ = os::recording_file::granularity();
    end_ = 0;
    holding_ = false;
    lost_ = false;
    held_size_ = 0;
    window_at_ = 0;
    window_size_ = room;
    window_ = file.map(0, room);
    window_end_ = window_ != nullptr ? room : 0;
    return window_ != nullptr;
}

// Whether `bytes` more after the recording fit in the window with `keep` left over, the window
// moved on along the file when they would not.
bool line_file::room_for(std::size_t bytes, std::size_t keep) noexcept {
    if (window_ == nullptr) return false;
    const uint64_t needed = size() + bytes + keep + word;
    if (needed <= window_end_) return true;
    const uint64_t from = end_ - end_ % granularity_;
    const auto size = static_cast<std::size_t>(needed - from) + room;
    if (char* view = file_->map(from, size)) {
        window_ = view;
        window_at_ = from;
        window_size_ = size;
        window_end_ = from + size;
        return true;
    }
    return false;
}

// The text as a line at `where`, the start of the blank lines after the recording.
void line_file::append(uint64_t where, std::string_view text) noexcept {
    char* line = at(where);
    if (text.empty()) {
        *line = '\n';
        return;
    }
    *line = '#';
    step();
    copy_text(line + 1, text.data() + 1, text.size() - 1);
    step();
    line[text.size()] = '\n';
    step();
    *line = text[0];
}

void line_file::keep_held(std::string_view text) noexcept {
    copy_text(held_, text.data(), text.size());
    held_size_ = text.size();
}

// The held line becomes `text`: one store when they differ only in their last bytes (a count that
// grows), a comment at its end that becomes the rest when it is the start of `text`, and
// otherwise a comment in its place, with `text` after it.
void line_file::replace_held(std::string_view text) noexcept {
    char* line = at(end_);
    const std::size_t old = held_size_;
    const std::size_t size = text.size();
    if (size >= old && size + 1 >= word && size + 1 - word <= old &&
        std::memcmp(held_, text.data(), size + 1 - word) == 0) {
        // The last bytes and the line break, in one store.
        const std::size_t from = size + 1 - word;
        char bytes[word];
        std::memcpy(bytes, text.data() + from, word - 1);
        bytes[word - 1] = '\n';
        std::memcpy(line + from, bytes, word);
        std::memcpy(held_ + from, text.data() + from, word - 1);
        held_size_ = size;
        return;
    }
    if (size > old && std::memcmp(held_, text.data(), old) == 0) {
        line[old] = '#';
        step();
        std::memcpy(line + old + 1, text.data() + old + 1, size - old - 1);
        step();
        line[size] = '\n';
        step();
        line[old] = text[old];
    } else {
        // Not a change the writer makes: the held frames are out of the file for a moment.
        *line = '#';
        step();
        for (std::size_t i = old; i > 1; --i) {
            line[i - 1] = ' ';
            step();
        }
        append(end_, text);
    }
    keep_held(text);
}

bool line_file::make_room(std::string_view text, std::size_t keep) noexcept {
    if (lost_ && keep != 0) return false;
    if (!room_for(text.size() + 1, keep)) {
        if (keep != 0) lost_ = true;
        return false;
    }
    return true;
}

void line_file::line(std::string_view text) noexcept {
    if (holding_) {
        // The held frames' line for good, or another line in its place.
        const bool same =
            text.size() == held_size_ && std::memcmp(text.data(), held_, held_size_) == 0;
        if (!same && text.size() < longest_held && put(text, reserve_)) replace_held(text);
        end_ += held_size_ + 1;
        holding_ = false;
        return;
    }
    if (!put(text, reserve_)) return;
    append(end_, text);
    end_ += text.size() + 1;
}

void line_file::held(std::string_view text) noexcept {
    if (text.size() >= longest_held || !put(text, reserve_)) return;
    if (!holding_) {
        append(end_, text);
        keep_held(text);
        holding_ = true;
        return;
    }
    replace_held(text);
}

void line_file::last_line(std::string_view text) noexcept {
    if (holding_) line({held_, held_size_});
    if (!put(text, 0)) return;
    append(end_, text);
    end_ += text.size() + 1;
}

void line_file::abandon() noexcept {
    if (file_ == nullptr) return;
    file_->abandon();
    file_ = nullptr;
    window_ = nullptr;
    holding_ = false;
}

void line_file::close() noexcept {
    if (file_ == nullptr) return;
    file_->close(size());
    file_ = nullptr;
    window_ = nullptr;
}

} // namespace simhost
