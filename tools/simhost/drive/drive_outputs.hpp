// Where the frames of a drive go as they are played: the table on standard output, the report
// file, and the spool that the CSV, the JSON and the golden file are written from once the drive
// is over (a CSV's header comes first, and which elements the module writes is known only at the
// end). Everything goes through buffers of a fixed size, so memory stays the same however long
// the drive.
#pragma once

#include "tools/simhost/drive/drive_run.hpp"
#include "tools/simhost/drive/drive_sink.hpp"
#include "tools/simhost/os/file_stream.hpp"
#include "tools/simhost/report/drive_record.hpp"
#include "tools/simhost/report/drive_writers.hpp"
#include "tools/simhost/report/frame_spool.hpp"
#include "tools/simhost/report/text/frame_table.hpp"
#include "tools/simhost/scenario/scenario.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// Text to standard output or to a file, written a buffer at a time; the first error is told
// once, and nothing more is written after it.
class text_sink final : public report_sink {
public:
    // `what` names the output in the message: "the table", "the report to x.csv".
    text_sink(os::file_stream* file, std::string what) : file_(file), what_(std::move(what)) {}
    void put(std::string_view text) override;
    // Writes what the buffer holds; false once a write has failed.
    bool flush();
    bool failed() const noexcept { return !error_.empty(); }

private:
    os::file_stream* file_; // none: standard output
    std::string what_;
    std::string buffer_;
    std::string error_;
    int64_t flushed_ns_ = 0;
};

class drive_outputs final : public drive_sink {
public:
    drive_outputs(const drive_options& o, std::vector<column> shown,
                  const std::vector<const scenario*>& scenarios);

    // Opens the report file and the spool; false, having said why, when either cannot be had.
    bool open();
    void section(std::size_t scenario) override;
    void frame(std::size_t scenario, const frame_view& v,
               const std::vector<column>& written) override;
    void footer(const std::string& summary) override;
    // How long the calls took, after a text table.
    void times(const std::string& table) override;
    // The outputs made at the end: the format's, by its writer in the table of report formats,
    // and the golden file; the status they ask for.
    int finish(const drive_record& record, const std::vector<column>& written,
               bool finished) override;

private:
    bool spooled() const;
    std::vector<column> final_columns(const std::vector<column>& written) const;
    // What the format's writer writes from; the golden file names each scenario by its file
    // name alone, and has every row.
    drive_ending ending(const drive_record& record, const std::vector<column>& columns,
                        bool golden);
    int end_output(const drive_record& record, const std::vector<column>& columns, text_sink& to);

    const drive_options& o_;
    std::vector<column> shown_;
    const std::vector<const scenario*>& scenarios_;
    report_format screen_format_ = report_format::text;
    os::file_stream report_file_;
    text_sink stdout_;
    std::optional<text_sink> report_;
    std::optional<frame_table> screen_;
    std::optional<frame_table> file_table_;
    std::optional<frame_spool> spool_;
};

} // namespace simhost
