// drive's writers of the formats it writes once the drive is over, from its record and its
// frames read back: the CSV, the JSON and JUnit. Each is its format's row of the table of report
// formats (formats.cpp); drive's outputs pick them from there.
#pragma once

#include "tools/simhost/report/drive_record.hpp"
#include "tools/simhost/report/text/frame_table.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// Where a writer's text goes, a piece at a time.
class report_sink {
public:
    virtual ~report_sink() = default;
    virtual void put(std::string_view text) = 0;
};

// What a writer writes from.
struct drive_ending {
    using frame_each = std::function<void(const std::string& file, const frame_view& v)>;
    const drive_record* record = nullptr;
    std::vector<column> columns; // the CSV's and the JSON's, in their order
    bool changes = false;        // only the rows where something happened or changed
    // Gives every frame again, in order, with the name of its scenario; false, with the reason,
    // when the frames cannot be read back.
    std::function<bool(const frame_each& each, std::string& error)> frames;
};

// The writers; false, with the reason, when the frames could not be read back.
bool drive_csv(const drive_ending& drive, report_sink& to, std::string& error);
bool drive_json_report(const drive_ending& drive, report_sink& to, std::string& error);
bool drive_junit_report(const drive_ending& drive, report_sink& to, std::string& error);

} // namespace simhost
