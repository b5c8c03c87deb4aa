/*
 * Follows a run of checks from start to end, gathering results, totals and one exit status in
 * run_. The calls go begin, then add for each result, then finish, which prints the summary, hands
 * the gathered run to the chosen format's writer and returns the status. Text lines go to standard
 * output as results arrive, unless a machine format without a file needs that stream for itself.
 */
#include "tools/simhost/report/check_report.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/report/text/check_text.hpp"

#include <algorithm>

namespace simhost {

namespace {

bool failed(const check_result& r) {
    return r.outcome == channel::outcome::fail || r.outcome == channel::outcome::fault;
}

} // namespace

// The first match decides, so simhost's own failure hides whatever the result says of the module,
// and a fault hides an unusable module.
int status_of(const check_result& r, bool allow_incomplete) noexcept {
    if (r.simhost_failed) return exit_status::bad_input;
    if (r.faulted || r.outcome == channel::outcome::fault) return exit_status::faulted;
    if (r.unusable) return exit_status::no_module;
    if (r.outcome == channel::outcome::fail) return exit_status::failed;
    // A check that did not do its work has not passed.
    if (r.outcome == channel::outcome::skip && !allow_incomplete) return exit_status::failed;
    return exit_status::ok;
}

std::string not_carried_out(const std::vector<check_result>& results, bool allow_incomplete) {
    std::string names;
    // One unusable result empties the whole answer, even when skipped checks before it were
    // already named.
    for (const check_result& r : results) {
        // When the module cannot be used, that is the finding, and the gate's line says it.
        if (r.unusable) return {};
        if (r.outcome != channel::outcome::skip) continue;
        names += (names.empty() ? "" : ", ") + std::string(r.what->name);
    }
    if (names.empty()) return {};
    return "not carried out: " + names +
           (allow_incomplete ? " (allowed by --allow-incomplete)\n"
                             : " (the run fails for it; --allow-incomplete accepts it)\n");
}

void check_totals::count(const check_result& r) noexcept {
    switch (r.outcome) {
    case channel::outcome::pass:
        ++passed;
        break;
    case channel::outcome::warn:
        ++warned;
        break;
    case channel::outcome::fail:
    case channel::outcome::fault:
        ++failed;
        break;
    case channel::outcome::skip:
        ++skipped;
        break;
    }
}

// ---- telling a run ----

check_reporter::check_reporter(const check_options& options, report_options how)
    : how_(std::move(how)),
      text_to_stdout_(how_.format == report_format::text || !how_.file.empty()),
      colors_(palette::for_stdout(how_.color)) {
    // Only the address is kept, so the options must outlive the reporter.
    run_.options = &options;
}

void check_reporter::print(const std::string& text) {
    // The first write error stays in error_ and stops all later printing, so it is told once;
    // finish still finds it there.
    if (error_.empty() && !text.empty() && !os::write_out(text, error_)) {
        os::write_err("simhost: cannot write the report: " + error_ + "\n");
    }
}

void check_reporter::begin() {
    if (text_to_stdout_ && !how_.quiet) print("checking " + run_.options->plugin + "\n");
}

void check_reporter::add(check_result r) {
    run_.totals.count(r);
    // The largest status wins, so the order in which results arrive does not matter.
    run_.status = std::max(run_.status, status_of(r, run_.options->allow_incomplete));
    // A quiet run leaves a skip out here even when it fails the run; the summary in finish names
    // it.
    if (text_to_stdout_ && (!how_.quiet || failed(r))) print(text_line(r, colors_));
    run_.results.push_back(std::move(r));
}

int check_reporter::finish(int status) {
    run_.status = std::max(run_.status, status);
    const std::string incomplete = not_carried_out(run_.results, run_.options->allow_incomplete);
    if (text_to_stdout_)
        print(repeated_faults(run_.results) + incomplete + text_totals(run_.totals, colors_));
    // The text went to standard output as the run went, unless a file wants it.
    std::string report;
    const format_row& format = row_of(how_.format);
    // Text without a file skips the writer, leaving `report` empty, and print ignores an empty
    // string.
    if ((how_.format != report_format::text || !how_.file.empty()) &&
        format.check_writer != nullptr) {
        report = format.check_writer(run_);
    }
    if (how_.file.empty()) {
        print(report);
    } else {
        // A local error keeps a failed file apart from error_, which speaks for standard output.
        std::string error;
        if (!os::write_file(how_.file, report, error)) {
            os::write_err("simhost: cannot write the report to " + how_.file + ": " + error + "\n");
            report_failed_ = true;
        }
    }
    if (!error_.empty() || report_failed_)
        run_.status = std::max(run_.status, exit_status::bad_input);
    return run_.status;
}

} // namespace simhost
