/*
 * Carries each frame of a drive to the text tables as it arrives and, when the format or a golden
 * comparison needs the frames again, into a spool as well. Once the calls are over, finish() has
 * the format's writer and the golden comparison draw on that spool, and folds their failures into
 * one exit status. open() must succeed first, since it makes the report sink and the spool that
 * later calls dereference. Text passes through text_sink, which remembers its first error, so a
 * failed write still counts at the last flush.
 */
#include "tools/simhost/drive/drive_outputs.hpp"

#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/report/exit_status.hpp"

#include <algorithm>

namespace simhost {

namespace {

// A threshold, not a cap: put() appends a whole piece before it looks at the size, so the buffer
// can pass 64 KB by up to that piece's length.
constexpr std::size_t buffer_bytes = std::size_t{1} << 16;
// A person watching a slow drive sees its rows at least this often.
constexpr int64_t flush_ns = int64_t{50} * 1000000;

// "tests/scenarios/a.scn" as "a.scn".
std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Each piece of the CSV handed on as it is written: the golden file's lines.
class line_sink final : public report_sink {
public:
    explicit line_sink(const std::function<void(std::string_view)>& line) : line_(line) {}
    void put(std::string_view text) override { line_(text); }

private:
    // Held by reference, so the function must outlive the sink; in finish() the sink lives only
    // for the call that was handed the function.
    const std::function<void(std::string_view)>& line_;
};

} // namespace

void text_sink::put(std::string_view text) {
    if (!error_.empty()) return;
    buffer_ += text;
    // The clock is looked at only when text arrives, so a last row can wait here until footer(),
    // times() or finish() flushes it.
    if (buffer_.size() >= buffer_bytes || os::steady_nanoseconds() - flushed_ns_ >= flush_ns)
        flush();
}

bool text_sink::flush() {
    flushed_ns_ = os::steady_nanoseconds();
    if (!error_.empty()) return false;
    if (buffer_.empty()) return true;
    const bool written =
        file_ != nullptr ? file_->write(buffer_, error_) : os::write_out(buffer_, error_);
    buffer_.clear();
    if (!written) os::write_err("simhost: cannot write " + what_ + ": " + error_ + "\n");
    return written;
}

drive_outputs::drive_outputs(const drive_options& o, std::vector<column> shown,
                             const std::vector<const scenario*>& scenarios)
    : o_(o), shown_(std::move(shown)), scenarios_(scenarios), stdout_(nullptr, "the table") {
    // Standard output gets the table for a person unless the format is asked for there; a
    // report file gets the format asked for.
    screen_format_ = o.report.empty() ? o.format : report_format::text;
    const bool automatic = o.show.empty();
    // With a CSV format and a report file, the screen still gets the text table; with that format
    // and no report, no table is made and the CSV reaches standard output from finish().
    if (screen_format_ == report_format::text && !o.quiet) {
        screen_.emplace(false, shown_, automatic, o.changes, palette::for_stdout(o.color));
    }
    if (!o.report.empty() && o.format == report_format::text) {
        file_table_.emplace(false, shown_, automatic, o.changes, palette::plain());
    }
}

bool drive_outputs::spooled() const {
    // The golden comparison is made from CSV rows whatever the format, so it needs the spool even
    // when the report is text.
    return row_of(o_.format).drive_frames || !o_.golden.file.empty();
}

bool drive_outputs::open() {
    std::string error;
    if (!o_.report.empty()) {
        report_file_ = os::file_stream::create(o_.report, error);
        if (!report_file_) {
            os::write_err("simhost: cannot write the report to " + o_.report + ": " + error + "\n");
            return false;
        }
        // The sink keeps the address of report_file_, a member, so this object must stay where it
        // is from here on.
        report_.emplace(&report_file_, "the report to " + o_.report);
    }
    if (spooled()) {
        spool_.emplace(o_.panel_size, o_.sound_size);
        if (!spool_->open(error)) {
            os::write_err("simhost: cannot keep the drive's frames: " + error + "\n");
            return false;
        }
    }
    if (screen_) stdout_.put("plug-in " + o_.plugin + "\n");
    if (file_table_) report_->put("plug-in " + o_.plugin + "\n");
    return true;
}

void drive_outputs::section(std::size_t scenario) {
    const std::string& file = scenarios_[scenario]->file;
    if (screen_) stdout_.put(screen_->section(file));
    if (file_table_) report_->put(file_table_->section(file));
}

void drive_outputs::frame(std::size_t scenario, const frame_view& v,
                          const std::vector<column>& written) {
    const std::string& file = scenarios_[scenario]->file;
    if (screen_) stdout_.put(screen_->row(file, v, written));
    if (file_table_) report_->put(file_table_->row(file, v, written));
    if (spool_) spool_->add(scenario, v, written);
}

void drive_outputs::footer(const std::string& summary) {
    if (screen_) stdout_.put(screen_->footer(summary));
    if (o_.quiet && screen_format_ == report_format::text) stdout_.put(summary);
    // Standard output holds a format for machines: the summary goes beside it.
    if (!screen_ && screen_format_ != report_format::text) os::write_err(summary);
    if (file_table_) report_->put(file_table_->footer(summary));
    // Flushed now so that the summary is out before the verdict that drive_run::finish() sends to
    // standard error.
    stdout_.flush();
}

void drive_outputs::times(const std::string& table) {
    if (screen_ && screen_format_ == report_format::text) stdout_.put(table);
    if (file_table_ && o_.format == report_format::text) report_->put(table);
    stdout_.flush();
}

// The columns of the CSV and the JSON: those --show names, or every element the module wrote.
std::vector<column> drive_outputs::final_columns(const std::vector<column>& written) const {
    if (!o_.show.empty()) return shown_;
    // `written` is in the order the module first changed its elements; sorting keeps that order
    // out of the report.
    std::vector<column> columns = written;
    std::sort(columns.begin(), columns.end(), column_order);
    return columns;
}

drive_ending drive_outputs::ending(const drive_record& record, const std::vector<column>& columns,
                                   bool golden) {
    drive_ending d;
    d.record = &record;
    d.columns = columns;
    d.changes = !golden && o_.changes;
    d.frames = [this, golden](const drive_ending::frame_each& each, std::string& error) {
        // Needs the spool, which open() makes only when spooled() holds. The closure also keeps
        // `this`, and the ending points at `record`, so both must outlive it.
        return spool_->replay(
            [&](std::size_t scenario, const frame_view& v) {
                const std::string& file = scenarios_[scenario]->file;
                each(golden ? base_name(file) : file, v);
            },
            error);
    };
    return d;
}

int drive_outputs::end_output(const drive_record& record, const std::vector<column>& columns,
                              text_sink& to) {
    const auto writer = row_of(o_.format).drive_writer;
    if (writer == nullptr) return exit_status::ok;
    std::string error;
    // Success here means only that the text was handed to the sink; a failed write is picked up by
    // the flushes in finish().
    if (writer(ending(record, columns, false), to, error)) return exit_status::ok;
    os::write_err("simhost: " + error + "\n");
    return exit_status::bad_input;
}

int drive_outputs::finish(const drive_record& record, const std::vector<column>& written,
                          bool finished) {
    const std::vector<column> columns = final_columns(written);
    int status = exit_status::ok;
    if (o_.report.empty()) {
        status = end_output(record, columns, stdout_);
    } else {
        status = end_output(record, columns, *report_);
    }
    std::string error;
    // If the flush fails, commit() is not called and `error` stays empty: the sink has already
    // told that failure, so only a failed commit is told below.
    if (report_ && (!report_->flush() || !report_file_.commit(error))) {
        if (!error.empty())
            os::write_err("simhost: cannot write the report to " + o_.report + ": " + error + "\n");
        // The higher status wins: a 1 from one output and a 2 from another end as 2.
        status = std::max(status, exit_status::bad_input);
    }
    if (!o_.golden.file.empty()) {
        // Speed is put in by hand because parse_column() refuses it as a --show column, so it
        // cannot appear twice; the loop adds the other state fields shown, except time.
        std::vector<std::string> reals = {"speed"};
        for (const column& c : columns) {
            if (c.from == column::source::state && c.field != state_id::time)
                reals.push_back(column_title(c, true));
        }
        // Each call builds its ending afresh, with base names and every row, even when --changes
        // thins the report.
        const csv_lines lines = [&](const std::function<void(std::string_view)>& line,
                                    std::string& why) {
            line_sink to(line);
            return drive_csv(ending(record, columns, true), to, why);
        };
        status = std::max(status, judge_golden(o_.golden, reals, lines, finished));
    }
    // When there is no report file, the writer's output may still be in this buffer, so its write
    // error can first show here.
    if (!stdout_.flush()) status = std::max(status, exit_status::bad_input);
    return status;
}

} // namespace simhost
