// A text file read a line at a time through a buffer of a fixed size, however long the file: a
// recording of hours of driving, a golden CSV of millions of rows.
#pragma once

#include "tools/simhost/os/file_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace simhost::os {

// The longest line read: far past any line simhost writes (a recorder's comment is at most 4 KB),
// and the bound on what one line costs.
inline constexpr std::size_t largest_line = std::size_t{1} << 20;

class line_reader {
public:
    // Reads `in` from where it stands; `copy`, when given, gets every byte read (standard input
    // kept to be read again).
    explicit line_reader(file_stream& in, file_stream* copy = nullptr);

    // The next line, without its '\n'; valid until the next call. False at the end, and with
    // `error` set for a line longer than largest_line or a copy that cannot be written.
    bool next(std::string_view& line, std::string& error);

    // Lines given so far.
    uint64_t lines() const noexcept { return lines_; }

private:
    bool fill(std::string& error);

    file_stream& in_;
    file_stream* copy_;
    std::vector<char> buffer_;
    std::size_t start_ = 0; // the next line's first byte
    std::size_t end_ = 0;   // past the last byte read
    bool ended_ = false;
    uint64_t lines_ = 0;
};

} // namespace simhost::os
