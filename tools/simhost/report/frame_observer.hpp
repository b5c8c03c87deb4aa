// What sees the frames of a drive as they are played: the table, the CSV's spool, and whatever
// else a drive is asked to make of them (a page of pictures, say). `drive` calls each observer
// for every frame, in order, then once at the end.
#pragma once

#include "tools/simhost/report/drive_record.hpp"
#include "tools/simhost/report/frame_table.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace simhost {

class frame_observer {
public:
    virtual ~frame_observer() = default;
    // A scenario begins (its index among the drive's, and its file).
    virtual void section(std::size_t scenario, const std::string& file) = 0;
    // A frame has returned. `v` and `written` (every element the module has changed so far, in
    // the order it first changed them) are valid during the call only.
    virtual void frame(std::size_t scenario, const frame_view& v,
                       const std::vector<column>& written) = 0;
    // The drive is over: what it found. Returns the exit status the observer asks for (0, or 2
    // when its output cannot be written).
    virtual int finish(const drive_record& record) = 0;
};

} // namespace simhost
