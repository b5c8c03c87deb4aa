/*
 * Adapts three report formats to one signature, so that a caller can use them alike. The CSV and
 * the JSON pull the frames through drive.frames and put each piece into the sink as it comes;
 * JUnit needs only the record, so it cannot fail on reading.
 */
#include "tools/simhost/report/drive_writers.hpp"

#include "tools/simhost/report/json/json_report.hpp"
#include "tools/simhost/report/junit/junit.hpp"
#include "tools/simhost/report/palette.hpp"

namespace simhost {

bool drive_csv(const drive_ending& drive, report_sink& to, std::string& error) {
    frame_table table(true, drive.columns, false, drive.changes, palette::plain());
    to.put(table.section({}));
    return drive.frames(
        [&](const std::string& file, const frame_view& v) {
            const std::string& text = table.row(file, v, {});
            if (!text.empty()) to.put(text);
        },
        error);
}

bool drive_json_report(const drive_ending& drive, report_sink& to, std::string& error) {
    drive_json document(*drive.record, drive.columns);
    to.put(document.head());
    const bool read = drive.frames(
        [&](const std::string& file, const frame_view& v) { to.put(document.frame(file, v)); },
        error);
    // The tail is put even after a failed read, which the caller learns from the result.
    to.put(document.tail());
    return read;
}

bool drive_junit_report(const drive_ending& drive, report_sink& to, std::string& /*error*/) {
    to.put(drive_junit(*drive.record));
    return true;
}

} // namespace simhost
