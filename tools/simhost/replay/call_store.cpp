/*
 * Appends calls to a scratch file through a buffer and reads ranges of them back. `open` comes
 * first, then `add`, which flushes each time the buffer fills; a `stretch` flushes what is left
 * before it reads. Calls lie in the file as raw bytes of equal size, so call `n`, counted from 0,
 * starts at `n * sizeof(call)`.
 */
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
    if (buffer_.empty()) return error_.empty();
    const std::string_view bytes(reinterpret_cast<const char*>(buffer_.data()),
                                 buffer_.size() * sizeof(call));
    // After one failed write nothing more is written, and the first error is kept.
    if (error_.empty() && !file_.write(bytes, error_)) error_ = "cannot keep the calls: " + error_;
    if (error_.empty()) written_ += buffer_.size();
    // Cleared even after a failure, so the buffer cannot grow without bound; `written_` then stays
    // behind `size_`.
    buffer_.clear();
    return error_.empty();
}

bool call_store::add(const call& c) {
    buffer_.push_back(c);
    ++size_;
    return buffer_.size() < buffered || flush();
}

call_store::stretch::stretch(call_store& store, uint64_t first, uint64_t count)
    : store_(store), at_(std::min(first, store.size_)), end_(std::min(store.size_, first + count)) {
    // With the buffer already empty this changes nothing in the store, which is what lets several
    // threads start stretches at once.
    store.flush();
    // Calls that never reached the file are left out of the stretch.
    end_ = std::min(end_, store.written_);
}

bool call_store::stretch::next(call& out) {
    if (at_ >= end_) return false;
    // The buffer starts empty, so the first call always loads a window. A stretch of 5,000 calls
    // loads 4,096 and then 904.
    if (at_ < window_ || at_ >= window_ + buffer_.size()) {
        window_ = at_;
        buffer_.resize(static_cast<std::size_t>(std::min<uint64_t>(buffered, end_ - at_)));
        const std::size_t wanted = buffer_.size() * sizeof(call);
        std::size_t got = 0;
        // One read may give fewer bytes than asked for; zero means there are no more.
        while (got < wanted) {
            const std::size_t n =
                store_.file_.read_at(at_ * sizeof(call) + got,
                                     reinterpret_cast<char*>(buffer_.data()) + got, wanted - got);
            if (n == 0) break;
            got += n;
        }
        if (got < wanted) {
            // The store's own file, shorter than what was written to it: the end of the stretch.
            buffer_.clear();
            end_ = at_;
            return false;
        }
    }
    out = buffer_[static_cast<std::size_t>(at_ - window_)];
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
