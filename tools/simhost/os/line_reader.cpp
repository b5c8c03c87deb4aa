/*
 * Hands out lines as views into one fixed buffer. next() looks for a '\n' among the unread bytes
 * and, finding none, calls fill(), which moves those bytes and so ends the life of the line given
 * before.
 */
#include "tools/simhost/os/line_reader.hpp"

#include "tools/simhost/text/numbers.hpp"

#include <cstring>

namespace simhost::os {

namespace {

constexpr std::size_t piece = std::size_t{1} << 16;

} // namespace

// next() calls fill() with at most largest_line bytes unread, so at least piece + 1 = 65,537 bytes
// are free after the move; a read of size 0 would pass for the end.
line_reader::line_reader(file_stream& in, file_stream* copy)
    : in_(in), copy_(copy), buffer_(largest_line + piece + 1) {}

// Moves the unread bytes to the front and reads a piece after them.
bool line_reader::fill(std::string& error) {
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    const std::size_t got = in_.read(buffer_.data() + end_, buffer_.size() - end_);
    if (got == 0) {
        ended_ = true;
        return true;
    }
    if (copy_ != nullptr && !copy_->write({buffer_.data() + end_, got}, error)) return false;
    end_ += got;
    return true;
}

bool line_reader::next(std::string_view& line, std::string& error) {
    std::size_t looked = start_; // no '\n' before this
    for (;;) {
        const void* found = std::memchr(buffer_.data() + looked, '\n', end_ - looked);
        if (found != nullptr) {
            const auto at =
                static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
            line = {buffer_.data() + start_, at - start_};
            start_ = at + 1;
            break;
        }
        if (end_ - start_ > largest_line) {
            error = "line " + with_commas(lines_ + 1) + " is longer than " +
                    with_commas(largest_line) + " bytes";
            return false;
        }
        if (ended_) {
            // The last line, without a '\n' after it; none once everything has been given.
            if (start_ == end_) return false;
            line = {buffer_.data() + start_, end_ - start_};
            start_ = end_;
            break;
        }
        // fill() moves the unread bytes to the front; they were searched already, so the next
        // search starts past them.
        looked = end_ - start_;
        if (!fill(error)) return false;
    }
    // The '\n' may arrive in the same piece that takes the line past the limit; a line of exactly
    // 1,048,576 bytes still passes.
    if (line.size() > largest_line) {
        error = "line " + with_commas(lines_ + 1) + " is longer than " + with_commas(largest_line) +
                " bytes";
        return false;
    }
    ++lines_;
    return true;
}

} // namespace simhost::os
