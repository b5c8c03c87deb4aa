// The recording's lines, put straight into a window of its file mapped into memory: no system
// call for a line, and nothing kept back from the file that a process ending could lose. The
// file reads as whole lines after every store into it, so that it replays however the process
// ends, even between two instructions of a line's writing.
#pragma once

#include "tools/simhost/os/recorder_files.hpp"
#include "tools/simhost/scenario/writer.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace simhost {

class line_file final : public line_sink {
public:
    // The last `reserve` bytes that can be mapped are kept for the notes that end a recording (a
    // fault, lost lines).
    explicit line_file(std::size_t reserve = 4096) noexcept : reserve_(reserve) {}
    line_file(const line_file&) = delete;
    line_file& operator=(const line_file&) = delete;
    ~line_file() override = default;

    // Writes into `file`, made and empty, from its start; false when no window of it maps.
    bool open(os::recording_file& file) noexcept;

    // A line and its newline. Once one did not fit (the file could not grow), no more are
    // taken, so that what is written stays a recording that replays, only shorter.
    void line(std::string_view text) noexcept override;

    // The frames held back, as the line that replays them, in place of the one before: in the
    // file until line() gives their line for good or another replaces it.
    void held(std::string_view text) noexcept override;

    // A line that ends the recording: it may use the reserve.
    void last_line(std::string_view text) noexcept;

    // Whether a line did not fit.
    bool lost() const noexcept { return lost_; }

    // The recording's length: the lines written, and the held line.
    uint64_t size() const noexcept { return end_ + (holding_ ? held_size_ + 1 : 0); }

    // Cuts the file to the recording's length and closes it.
    void close() noexcept;
    // Writes no more into the file, and leaves it as it is.
    void abandon() noexcept;

private:
    static constexpr std::size_t longest_held = 128;
    // A store of this many bytes is one instruction, which a process ends before or after.
    static constexpr std::size_t word = 4;

    char* at(uint64_t offset) const noexcept { return window_ + (offset - window_at_); }
    bool room_for(std::size_t bytes, std::size_t keep) noexcept;
    // Whether the text fits after the recording with `keep` left over, the window moved along
    // the file when it would not.
    bool put(std::string_view text, std::size_t keep) noexcept {
        if (!lost_ && size() + text.size() + 1 + keep + word <= window_end_) return true;
        return make_room(text, keep);
    }
    bool make_room(std::string_view text, std::size_t keep) noexcept;
    void append(uint64_t where, std::string_view text) noexcept;
    void replace_held(std::string_view text) noexcept;
    void keep_held(std::string_view text) noexcept;

    std::size_t reserve_;
    os::recording_file* file_ = nullptr;
    char* window_ = nullptr;
    uint64_t window_at_ = 0;
    std::size_t window_size_ = 0;
    uint64_t window_end_ = 0; // of the file
    std::size_t granularity_ = 4096;
    uint64_t end_ = 0; // of the lines given for good; the held line begins here
    bool holding_ = false;
    bool lost_ = false;
    std::size_t held_size_ = 0;
    char held_[longest_held] = {};
};

} // namespace simhost
