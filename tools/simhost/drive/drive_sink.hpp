// Where a drive hands what it finds as it plays, and its record once it is over: the engine
// knows no writer; the outputs behind this (drive_outputs.hpp) pick them from the table of
// report formats.
#pragma once

#include "tools/simhost/report/drive_record.hpp"
#include "tools/simhost/report/text/frame_table.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace simhost {

class drive_sink {
public:
    virtual ~drive_sink() = default;
    // A scenario's frames begin.
    virtual void section(std::size_t scenario) = 0;
    // A frame as it returned; `written` holds every element the module has changed so far.
    virtual void frame(std::size_t scenario, const frame_view& v,
                       const std::vector<column>& written) = 0;
    // The drive is over: its summary line, then how long the calls took.
    virtual void footer(const std::string& summary) = 0;
    virtual void times(const std::string& table) = 0;
    // The outputs made at the end from the record; `finished`: the drive played to its end.
    // Returns the exit status they ask for.
    virtual int finish(const drive_record& record, const std::vector<column>& written,
                       bool finished) = 0;
};

} // namespace simhost
