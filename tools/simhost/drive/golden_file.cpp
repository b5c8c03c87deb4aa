/*
 * Judges a drive's CSV against a stored golden file, or stores it as the new one, and turns the
 * outcome into an exit status and a message on standard error. The CSV is never held whole: its
 * producer pushes one line at a time into a callback, which either buffers it for writing or hands
 * it to a comparison that pulls the golden file's lines through a callback of its own. Failures on
 * either side are kept in strings and looked at once the producer has returned, so the order of
 * those checks decides which message is given.
 */
#include "tools/simhost/drive/golden_file.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/file_stream.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/os/line_reader.hpp"
#include "tools/simhost/replay/golden.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/text/numbers.hpp"
#include "tools/simhost/text/quoting.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace simhost {

namespace {

std::string real_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// "reals within 1e-06 (speed, location), 0.01 (bc_pressure)", the tolerance of each column.
std::string tolerances_of(const csv_tolerance& t) {
    // A vector, not a map, so the groups come out in the order their first column has in
    // real_columns.
    std::vector<std::pair<double, std::string>> groups;
    for (const std::string& name : t.real_columns) {
        // Dereferenced unchecked: of() must hold a tolerance for every name in real_columns.
        const double value = *t.of(name);
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& g) { return g.first == value; });
        if (group == groups.end()) {
            groups.emplace_back(value, name);
        } else {
            group->second += ", " + name;
        }
    }
    std::string out;
    for (const auto& [value, names] : groups)
        out += (out.empty() ? "reals within " : ", ") + real_text(value) + " (" + names + ")";
    return out;
}

int update(const golden_options& o, const csv_lines& csv, bool drive_finished) {
    // Tested before the file is created, so a drive cut short does not touch the golden file.
    if (!drive_finished) {
        os::write_err(o.file + ": not written: the drive did not play to its end\n");
        return exit_status::failed;
    }
    std::string error;
    os::file_stream file = os::file_stream::create(o.file, error);
    uint64_t lines = 0;
    std::string buffer;
    // A failed create does not return here: the producer still runs, and if it fails too, its
    // message is the one told.
    bool written = static_cast<bool>(file);
    const auto put = [&](std::string_view line) {
        ++lines;
        // Once a write has failed (a full disk), the rest is not kept either: the message says so.
        if (!written) return;
        buffer += line;
        // Written out in pieces of at least 65536 bytes; what is left after the last line goes out
        // just before the commit.
        if (buffer.size() >= (std::size_t{1} << 16)) {
            written = file.write(buffer, error);
            buffer.clear();
        }
    };
    std::string made;
    if (!csv(put, made)) {
        os::write_err("simhost: " + made + "\n");
        return exit_status::bad_input;
    }
    // The short circuit keeps the first failure's error and commits only when every write
    // succeeded.
    written = written && file.write(buffer, error) && file.commit(error);
    if (!written) {
        os::write_err(o.file + ": cannot write the golden file: " + error + "\n");
        return exit_status::bad_input;
    }
    // The header is a line but no row: 4 lines are told as 3 rows. With no lines, the unsigned
    // subtraction would wrap, hence the test.
    os::write_err("wrote " + o.file + " (" + counted(lines > 0 ? lines - 1 : 0, "row") + ")\n");
    return exit_status::ok;
}

// A whole line of a CSV in a message: in quotes as it is, or as quoted_input has it when it holds
// a control byte.
std::string whole_line(const std::string& text) {
    const std::string shown = shown_field(text);
    return shown == text ? "\"" + text + "\"" : shown;
}

// The most general difference wins: columns, then a whole line, then one field, as in "gold.csv:5:
// speed, 12: expected 1, got 2 (speed within 1e-06)".
std::string told(const golden_options& o, const csv_difference& d) {
    std::string message = o.file + ":" + std::to_string(d.line) + ": ";
    if (!d.columns.empty()) return message + "the columns differ: " + d.columns;
    if (d.column.empty()) {
        return message + "expected " + whole_line(d.expected) + ", the drive has " +
               whole_line(d.got);
    }
    message += d.column + (d.first.empty() ? "" : ", " + d.first) + ": expected " +
               shown_field(d.expected) + ", got " + shown_field(d.got);
    if (d.tolerance) message += " (" + d.column + " within " + real_text(*d.tolerance) + ")";
    return message;
}

} // namespace

int judge_golden(const golden_options& o, const std::vector<std::string>& real_columns,
                 const csv_lines& csv, bool drive_finished) {
    if (o.update) return update(o, csv, drive_finished);
    std::string error;
    os::file_stream golden = os::file_stream::to_read(o.file, error);
    if (!golden) {
        os::write_err(o.file + ": cannot read the golden file: " + error + "\n");
        return exit_status::bad_input;
    }
    // Read a line at a time beside the drive's: a golden file of millions of rows is never held.
    os::line_reader reader(golden);
    std::string unread;
    csv_tolerance t{real_columns, o.tolerance, o.column_tolerance};
    // A byte-order mark, as an editor may write it, is no part of the first column's name.
    bool first = true;
    csv_comparison comparison(
        [&](std::string_view& line) {
            // A read error ends the golden lines just as the end of the file does; only `unread`
            // tells the two apart.
            if (!unread.empty() || !reader.next(line, unread)) return false;
            if (std::exchange(first, false)) line = without_byte_order_mark(line);
            return true;
        },
        t);
    const auto compare = [&](std::string_view line) {
        // The producer's lines carry their line end, which is no part of the last field.
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        comparison.add(line);
    };
    if (!csv(compare, error)) {
        os::write_err("simhost: " + error + "\n");
        return exit_status::bad_input;
    }
    const std::optional<csv_difference> d = comparison.finish();
    // Looked at before the difference, which a golden file cut off by a read error could have
    // caused by itself.
    if (!unread.empty()) {
        os::write_err(o.file + ": cannot read the golden file: " + unread + "\n");
        return exit_status::bad_input;
    }
    if (!d) {
        const std::string reals = tolerances_of(t);
        os::write_err("the drive matches " + o.file + (reals.empty() ? "" : "; " + reals) + "\n");
        return exit_status::ok;
    }
    os::write_err(told(o, *d) + "\n");
    return exit_status::failed;
}

} // namespace simhost
