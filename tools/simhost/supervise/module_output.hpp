// What a module wrote to its standard output and error, kept in bounded form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace simhost {

// What the module wrote to its standard output and error: the first and the last 64 KB of it.
class module_output {
public:
    static constexpr std::size_t kept = std::size_t{64} * 1024;

    void append(const char* data, std::size_t size);
    bool empty() const noexcept { return total_ == 0; }
    uint64_t total() const noexcept { return total_; }
    // The text kept, with a line in the middle saying what was left out.
    std::string text() const;
    // The same, each line marked as the module's: "  module| ...", at most `most_lines` lines
    // from each end.
    std::string marked(const std::string& mark, std::size_t most_lines = SIZE_MAX) const;
    // The last bytes kept, and how many between the first and the last were left out.
    std::string tail() const;
    uint64_t left_out() const noexcept;

private:
    std::string head_;
    std::string tail_; // a ring of the last `kept` bytes once the head is full
    std::size_t tail_start_ = 0;
    uint64_t total_ = 0;
};

} // namespace simhost
