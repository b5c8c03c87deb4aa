// The frames of a drive kept on disk as they are played, to be written again once the drive is
// over: a CSV has one header, and which elements the module writes is known only at the end. A
// frame is its row, its returns and the elements changed since the frame before, so memory stays
// the same however long the drive.
#pragma once

#include "tools/simhost/os/file_stream.hpp"
#include "tools/simhost/report/frame_view.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simhost {

class frame_spool {
public:
    frame_spool(int32_t panel_size, int32_t sound_size);

    // A scratch file of its own; false, with the reason, when there is none to be had.
    bool open(std::string& error);

    // A frame as it is played; `written` holds every element the module has changed so far.
    void add(std::size_t scenario, const frame_view& v, const std::vector<column>& written);

    // Every frame again, in order, with the arrays as they were on it. False, with the reason,
    // when the spool could not be written or read back.
    using frame_sink = std::function<void(std::size_t scenario, const frame_view& v)>;
    bool replay(const frame_sink& each, std::string& error);

    uint64_t frames() const noexcept { return frames_; }

private:
    void flush();

    os::file_stream file_;
    std::string buffer_;
    std::string error_;          // the first write error
    std::vector<int32_t> panel_; // the arrays as the last frame spooled left them
    std::vector<int32_t> sound_;
    uint64_t frames_ = 0;
};

} // namespace simhost
