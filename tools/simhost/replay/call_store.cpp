#include "tools/simhost/replay/call_store.hpp"

#include <algorithm>

namespace simhost {

namespace {

constexpr std::size_t buffered = 4096; // calls: 192 KB

} // namespace

bool call_store::open(std::string& error) {
    file_ = os::file_stream::scratch(error);
    buffer_.reserve(buffered);
    return static_cast<bool>(file_);
}

bool call_store::flush() {
    if (reading_ || buffer_.empty()) return error_.empty();
    const std::string_view bytes(reinterpret_cast<const char*>(buffer_.data()),
                                 buffer_.size() * sizeof(call));
    if (error_.empty() && !file_.write(bytes, error_)) error_ = "cannot keep the calls: " + error_;
    buffer_.clear();
    return error_.empty();
}

bool call_store::add(const call& c) {
    if (reading_) {
        // Writing goes on at the end of what was written.
        reading_ = false;
        buffer_.clear();
        if (!file_.seek(size_ * sizeof(call), error_)) return false;
    }
    buffer_.push_back(c);
    ++size_;
    return buffer_.size() < buffered || flush();
}

bool call_store::load(uint64_t at) {
    flush();
    reading_ = true;
    window_ = at;
    buffer_.resize(static_cast<std::size_t>(std::min<uint64_t>(buffered, size_ - at)));
    const std::size_t wanted = buffer_.size() * sizeof(call);
    if (!error_.empty() || !file_.seek(at * sizeof(call), error_)) {
        buffer_.clear();
        return false;
    }
    std::size_t got = 0;
    while (got < wanted) {
        const std::size_t n =
            file_.read(reinterpret_cast<char*>(buffer_.data()) + got, wanted - got);
        if (n == 0) break;
        got += n;
    }
    if (got < wanted) {
        error_ = "cannot read the calls kept";
        buffer_.clear();
        return false;
    }
    return true;
}

call_store::stretch::stretch(call_store& store, uint64_t first, uint64_t count)
    : store_(store), at_(std::min(first, store.size_)), end_(std::min(store.size_, first + count)) {
}

bool call_store::stretch::next(call& out) {
    if (at_ >= end_) return false;
    const bool held =
        store_.reading_ && at_ >= store_.window_ && at_ < store_.window_ + store_.buffer_.size();
    if (!held && !store_.load(at_)) return false;
    out = store_.buffer_[static_cast<std::size_t>(at_ - store_.window_)];
    ++at_;
    return true;
}

std::vector<call> call_store::read(uint64_t first, uint64_t count) {
    std::vector<call> calls;
    stretch s(*this, first, count);
    call c;
    while (s.next(c))
        calls.push_back(c);
    return calls;
}

} // namespace simhost
