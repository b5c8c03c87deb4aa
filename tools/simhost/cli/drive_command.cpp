#include "tools/simhost/cli/drive_command.hpp"

#include "tools/simhost/channel/time_figures.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/report/drive_plot.hpp"
#include "tools/simhost/report/drive_record.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/report/frame_table.hpp"
#include "tools/simhost/report/json_report.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/scenario.hpp"
#include "tools/simhost/supervise/job.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

namespace {

// "tests/scenarios/a.scn" as "a.scn".
std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- the input ----

// "panel:22", "sound:3" or a field of the vehicle state, as --show names a column.
bool parse_column(const std::string& text, const drive_options& o, column& out,
                  std::string& error) {
    if (const state_field* field = state_field_named(text);
        field != nullptr && field->id != state_id::speed) {
        out = {column::source::state, 0, field->id};
        return true;
    }
    const std::size_t colon = text.find(':');
    const std::string array = text.substr(0, colon);
    const bool panel = array == "panel";
    if (colon == std::string::npos || (!panel && array != "sound")) {
        error = "expected panel:N, sound:N or a field of the vehicle state (" +
                settable_state_names(", ") + "), found \"" + text + "\"";
        return false;
    }
    const int32_t size = panel ? o.panel_size : o.sound_size;
    int32_t index = -1;
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    const auto [end, problem] = std::from_chars(first, last, index);
    if (problem != std::errc() || end != last || first == last || index < 0 || index >= size) {
        error = "expected an element of the " + std::string(panel ? "panel" : "sound array") +
                " from 0 to " + std::to_string(size - 1) + " (--" + array + "-size), found \"" +
                text + "\"";
        return false;
    }
    out = {panel ? column::source::panel : column::source::sound, index};
    return true;
}

// The columns --show names; without it, panel element 22 and those the module writes.
bool shown_columns(const drive_options& o, std::vector<column>& shown) {
    for (const std::string& name : o.show) {
        column c;
        std::string error;
        if (!parse_column(name, o, c, error)) {
            os::write_err("simhost: --show: " + error + "\n");
            return false;
        }
        shown.push_back(c);
    }
    if (shown.empty()) shown.push_back({column::source::panel, 22});
    return true;
}

// An expectation of an element past the arrays the drive gives can never hold: refused.
bool elements_within(const scenario& s, const drive_options& o) {
    for (const action& a : s.actions) {
        if (a.what != action::kind::expect || a.expect.what == action::target::handle) continue;
        const bool panel = a.expect.what == action::target::panel;
        const int32_t size = panel ? o.panel_size : o.sound_size;
        if (a.expect.element < size) continue;
        os::write_err(s.file + ":" + std::to_string(a.line) + ": " + a.text + ": element " +
                      std::to_string(a.expect.element) + " is past the " +
                      (panel ? "panel" : "sound array") + " of " + std::to_string(size) +
                      " elements (--" + (panel ? "panel" : "sound") + "-size)\n");
        return false;
    }
    return true;
}

bool read_scenario(const std::string& file, const std::string& text, const drive_options& o,
                   std::vector<scenario>& out) {
    parse_result parsed = parse_scenario(text, file);
    if (!parsed.parsed) {
        os::write_err(parsed.error + "\n");
        return false;
    }
    std::vector<action>& actions = parsed.parsed->actions;
    if (o.ignore_expect) {
        std::erase_if(actions, [](const action& a) { return a.what == action::kind::expect; });
    }
    if (!elements_within(*parsed.parsed, o)) return false;
    out.push_back(std::move(*parsed.parsed));
    return true;
}

bool read_scenarios(const drive_options& o, std::vector<scenario>& out) {
    if (o.scenarios.empty()) return read_scenario("demo.scn", demo_scenario, o, out);
    for (const std::string& file : o.scenarios) {
        std::string text;
        std::string error;
        const std::string name = file == "-" ? "<stdin>" : file;
        if (!os::read_file(file, text, error)) {
            os::write_err(std::string(name).append(": cannot read the scenario: ") + error + "\n");
            return false;
        }
        if (!read_scenario(name, text, o, out)) return false;
    }
    return true;
}

// ---- the output ----

// Where the frames go as they are played: the table (or CSV) on standard output, the report
// file's, and the CSV the golden file is compared with.
class drive_outputs {
public:
    drive_outputs(const drive_options& o, const std::vector<column>& shown, bool automatic)
        : o_(o) {
        // Standard output gets the table for a person unless the format is asked for there; a
        // report file gets the format asked for.
        screen_format_ = o.report.empty() ? o.format : drive_format::text;
        if (screen_format_ != drive_format::json && !o.quiet) {
            screen_.emplace(screen_format_ == drive_format::csv, shown, automatic, o.changes,
                            palette::for_stdout(o.color));
        }
        if (!o.report.empty() && o.format != drive_format::json) {
            file_table_.emplace(o.format == drive_format::csv, shown, automatic, o.changes,
                                palette::plain());
        }
        // Every row, whatever is printed.
        if (!o.golden.file.empty()) golden_.emplace(true, shown, false, false, palette::plain());
        if (screen_format_ == drive_format::text && !o.quiet) print("plug-in " + o.plugin + "\n");
        if (file_table_ && o.format == drive_format::text)
            file_text_ += "plug-in " + o.plugin + "\n";
    }

    void print(const std::string& text) {
        if (write_error_.empty() && !text.empty() && !os::write_out(text, write_error_)) {
            os::write_err("simhost: cannot write the table: " + write_error_ + "\n");
        }
    }

    void section(const std::string& file) {
        if (screen_) print(screen_->section(file));
        if (file_table_) file_text_ += file_table_->section(file);
        if (golden_) golden_csv_ += golden_->section(base_name(file));
    }

    void row(const std::string& file, const frame_view& view, const std::vector<column>& written) {
        if (screen_) print(screen_->row(file, view, written));
        if (file_table_) file_text_ += file_table_->row(file, view, written);
        // A drive from another folder is the same drive: the golden CSV names each scenario by
        // its file name alone.
        if (golden_) golden_csv_ += golden_->row(base_name(file), view, written);
    }

    void footer(const std::vector<column>& written, const std::string& summary) {
        if (screen_) print(screen_->footer(written, summary));
        if (o_.quiet && screen_format_ == drive_format::text) print(summary);
        if (file_table_) file_text_ += file_table_->footer(written, summary);
    }

    // How long the calls took, after the text table.
    void times(const std::string& table) {
        if (screen_ && screen_format_ == drive_format::text) print(table);
        if (file_table_ && o_.format == drive_format::text) file_text_ += table;
    }

    // The JSON report, the report file and the golden file; the status they ask for.
    int finish(const drive_record& record, bool finished) {
        int status = exit_status::ok;
        if (o_.format == drive_format::json) {
            const std::string document = json_report(record);
            if (o_.report.empty()) {
                print(document);
            } else {
                file_text_ = document;
            }
        }
        std::string error;
        if (!o_.report.empty() && !os::write_file(o_.report, file_text_, error)) {
            os::write_err("simhost: cannot write the report to " + o_.report + ": " + error + "\n");
            status = exit_status::bad_input;
        }
        if (golden_) status = std::max(status, judge_golden(o_.golden, golden_csv_, finished));
        if (!write_error_.empty()) status = std::max(status, exit_status::bad_input);
        return status;
    }

private:
    const drive_options& o_;
    drive_format screen_format_ = drive_format::text;
    std::optional<frame_table> screen_;
    std::optional<frame_table> file_table_;
    std::optional<frame_table> golden_;
    std::string file_text_;
    std::string golden_csv_;
    std::string write_error_;
};

// The module's output goes to standard error as it arrives, each line marked, never into the
// table; past the first 64 KB, only its end, once the drive is over.
class marked_output {
public:
    void add(const char* data, std::size_t size) {
        if (shown_ >= module_output::kept) return;
        shown_ += size;
        line_.append(data, size);
        std::size_t end = 0;
        while ((end = line_.find('\n')) != std::string::npos) {
            os::write_err(std::string(mark) + line_.substr(0, end) + "\n");
            line_.erase(0, end + 1);
        }
        if (shown_ >= module_output::kept) {
            os::write_err(std::string(mark) + line_ + "\n" + std::string(mark) +
                          "[... more output; the last of it follows at the end ...]\n");
            line_.clear();
        }
    }

    void finish(const module_output& all) {
        if (!line_.empty() && shown_ < module_output::kept)
            os::write_err(std::string(mark) + line_ + "\n");
        if (all.total() <= module_output::kept) return;
        module_output final_part;
        const std::string kept = all.tail();
        final_part.append(kept.data(), kept.size());
        os::write_err(std::string(mark) + "[... " + counted(all.left_out(), "byte") +
                      " left out ...]\n" + final_part.marked(std::string(mark)));
    }

private:
    static constexpr std::string_view mark = "module| ";
    uint64_t shown_ = 0;
    std::string line_; // not yet shown: a line at a time
};

// ---- the drive ----

// What became of one expectation.
struct expectation_result {
    bool failed = false;
    int32_t got = 0;
};

std::string summary_of(uint32_t frames, std::size_t expectations, std::size_t failed,
                       std::size_t not_reached) {
    std::string text = counted(frames, "frame") + "; " + counted(expectations, "expectation");
    if (expectations > 0) {
        text += ": " + std::to_string(expectations - failed - not_reached) + " held, " +
                std::to_string(failed) + " failed";
        if (not_reached > 0) text += ", " + std::to_string(not_reached) + " not reached";
    }
    return text + "\n";
}

// Where the page finds the calls of the plan, their lines and their scenarios.
plot_source plot_source_of(const plan& p) {
    plot_source source;
    source.call_at = [&p](uint32_t n) {
        return n > 0 && n <= p.calls.size() ? &p.calls[n - 1] : nullptr;
    };
    source.place = [&p](int32_t tag) { return p.place(tag); };
    source.section_of = [&p](int32_t tag) { return p.scenario_of(tag); };
    source.section_title = [&p](std::size_t si) { return p.scenarios[si]->file; };
    return source;
}

// A drive as it plays: the arrays as the module has written them, the expectations looked at,
// the frames of each scenario.
class drive_run {
public:
    drive_run(const drive_options& o, const plan& p, drive_outputs& out)
        : o_(o), p_(p), out_(out), panel_(static_cast<std::size_t>(o.panel_size), 0),
          sound_(static_cast<std::size_t>(o.sound_size), 0), frames_(p.scenarios.size(), 0) {
        if (!o.plot.empty()) plot_.emplace(plot_source_of(p));
    }

    job_request request() {
        job_request request = play_job(o_.self, o_.plugin, o_.panel_size, o_.sound_size);
        // A drive may be as long as it likes; each call has the limit.
        request.job.timeout_ms = 24 * 3600 * 1000;
        request.call_limit_ms = o_.timeout_ms;
        request.job.stream_results = 1;
        request.input = p_.calls;
        request.place = [this](int32_t tag) { return p_.place(tag); };
        request.on_result = [this](const channel::result_header& h,
                                   const channel::element_change* changes) {
            on_result(h, changes);
        };
        request.on_output = [this](const char* data, std::size_t size) { output_.add(data, size); };
        return request;
    }

    // After the run: the rest of the module's output, the footer, and the status.
    int finish(const job_report& report) {
        output_.finish(report.output);
        std::size_t expectations = 0;
        for (const planned_call& c : p_.info)
            expectations += c.expectations.size();
        not_reached_ = expectations - results_.size();
        uint32_t played = 0;
        for (const uint32_t n : frames_)
            played += n;
        out_.footer(written_, summary_of(played, expectations, failures_, not_reached_));
        out_.times(channel::times_table(report.times));
        return status_of(report);
    }

    drive_record record(const job_report& report, int status) const;
    // The page of --plot, with the fault where it happened; the status its writing asks for.
    int write_plot(const job_report& report, int status);

private:
    void on_result(const channel::result_header& h, const channel::element_change* changes);
    void apply(const channel::element_change* changes, uint32_t count);
    std::string look_at(const planned_call& info, const Handles& out);
    int status_of(const job_report& report) const;

    const drive_options& o_;
    const plan& p_;
    drive_outputs& out_;
    marked_output output_;
    std::vector<int32_t> panel_;
    std::vector<int32_t> sound_;
    std::vector<column> written_; // in the order the module first changed them
    std::map<const action*, expectation_result> results_;
    std::vector<uint32_t> frames_;
    std::optional<std::size_t> section_;
    std::optional<drive_plot> plot_;
    std::size_t failures_ = 0;
    std::size_t not_reached_ = 0;
};

void drive_run::apply(const channel::element_change* changes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const channel::element_change& c = changes[i];
        const bool to_panel = c.array == static_cast<int32_t>(channel::array_id::panel);
        std::vector<int32_t>& array = to_panel ? panel_ : sound_;
        if (c.index < 0 || static_cast<std::size_t>(c.index) >= array.size()) continue;
        array[static_cast<std::size_t>(c.index)] = c.value;
        const column changed{to_panel ? column::source::panel : column::source::sound, c.index};
        if (std::find(written_.begin(), written_.end(), changed) == written_.end()) {
            written_.push_back(changed);
        }
    }
}

// The frame's expectations, each looked at and its result kept; the failures, for the row.
std::string drive_run::look_at(const planned_call& info, const Handles& out) {
    std::string failures;
    for (const expectation_at& e : info.expectations) {
        const action::expectation& x = e.what->expect;
        int32_t got = 0;
        switch (x.what) {
        case action::target::handle:
            got = out.*handle_fields[x.handle].member;
            break;
        case action::target::panel:
            got = panel_[static_cast<std::size_t>(x.element)];
            break;
        case action::target::sound:
            got = sound_[static_cast<std::size_t>(x.element)];
            break;
        }
        results_[e.what] = {got != x.wanted, got};
        if (plot_) {
            plot_->expectation(p_.scenarios[e.scenario]->file + ":" + std::to_string(e.what->line),
                               e.what->text, got != x.wanted, got);
        }
        if (got == x.wanted) continue;
        ++failures_;
        const std::string finding = p_.scenarios[e.scenario]->file + ":" +
                                    std::to_string(e.what->line) + ": " + e.what->text + ": got " +
                                    std::to_string(got);
        failures += (failures.empty() ? "" : "; ") + finding;
        os::write_err(finding + "\n");
    }
    return failures;
}

void drive_run::on_result(const channel::result_header& h, const channel::element_change* changes) {
    apply(changes, h.changes);
    if (h.call == 0 || h.call > p_.info.size()) return;
    if (plot_) plot_->result(0, h, changes);
    const planned_call& info = p_.info[h.call - 1];
    if (!info.row || h.has_value == 0) return;
    frame_view view{&*info.row, h.handles, &panel_, &sound_, look_at(info, h.handles)};
    const std::optional<std::size_t> si = p_.scenario_of(p_.calls[h.call - 1].tag);
    if (!si) return;
    ++frames_[*si];
    const std::string& file = p_.scenarios[*si]->file;
    if (section_ != si) {
        section_ = si;
        out_.section(file);
    }
    out_.row(file, view, written_);
}

int drive_run::write_plot(const job_report& report, int status) {
    if (!plot_) return exit_status::ok;
    std::string outcome = "exit status " + std::to_string(status);
    if (plot_->ended(0, report)) {
        outcome += report.unusable && !report.faulted ? ": the module cannot be used"
                                                      : ": the module faulted";
    } else if (failures_ > 0) {
        outcome += ": " + counted(failures_, "expectation") + " failed";
    }
    std::string scenarios;
    for (const scenario* s : p_.scenarios)
        scenarios += (scenarios.empty() ? "" : ", ") + s->file;
    const std::string page =
        plot_page("simhost drive: " + scenarios,
                  {{"module", o_.plugin}, {"scenarios", scenarios}, {"outcome", outcome}}, *plot_);
    std::string error;
    if (os::write_file(o_.plot, page, error)) return exit_status::ok;
    os::write_err("simhost: cannot write the page to " + o_.plot + ": " + error + "\n");
    return exit_status::bad_input;
}

int drive_run::status_of(const job_report& report) const {
    const int status = drive_status(report, failures_);
    if (status == exit_status::no_module) {
        os::write_err(report.reason + "\n");
        return status;
    }
    if (failures_ > 0) os::write_err(counted(failures_, "expectation") + " failed\n");
    if (report.faulted || report.outcome != channel::outcome::pass) {
        os::write_err("simhost: the module faulted: " + report.reason + "\n");
        if (not_reached_ > 0)
            os::write_err(counted(not_reached_, "expectation") + " not reached\n");
    }
    return status;
}

drive_record drive_run::record(const job_report& report, int status) const {
    drive_record record;
    record.module = o_.plugin;
    for (std::size_t si = 0; si < p_.scenarios.size(); ++si) {
        drive_record::scenario_record& s = record.scenarios.emplace_back();
        s.file = p_.scenarios[si]->file;
        s.frames = frames_[si];
        for (const action& a : p_.scenarios[si]->actions) {
            if (a.what != action::kind::expect) continue;
            drive_record::expectation& e = s.expectations.emplace_back();
            e.line = a.line;
            e.text = a.text;
            e.wanted = a.expect.wanted;
            const auto found = results_.find(&a);
            if (found == results_.end()) continue;
            e.result =
                found->second.failed ? drive_record::finding::failed : drive_record::finding::held;
            e.got = found->second.got;
        }
    }
    record.faulted = report.faulted || report.outcome != channel::outcome::pass;
    if (record.faulted) record.fault = report.reason;
    record.exit_status = status;
    return record;
}

} // namespace

int drive_status(const job_report& report, std::size_t failed_expectations) {
    if (report.unusable && !report.faulted) return exit_status::no_module;
    int status = failed_expectations > 0 ? exit_status::failed : exit_status::ok;
    if (report.faulted || report.outcome != channel::outcome::pass) {
        status = std::max(status, report.faulted ? exit_status::faulted : exit_status::failed);
    }
    return status;
}

int drive_command(const drive_options& o) {
    std::vector<scenario> scenarios;
    if (!read_scenarios(o, scenarios)) return exit_status::bad_input;
    std::vector<column> shown;
    if (!shown_columns(o, shown)) return exit_status::bad_input;
    const plan p = plan_of(scenarios);
    drive_outputs outputs(o, shown, o.show.empty());
    drive_run run(o, p, outputs);
    const job_report report = run_job(run.request());
    int status = run.finish(report);
    const bool finished = !report.faulted && report.outcome == channel::outcome::pass;
    status = std::max(status, outputs.finish(run.record(report, status), finished));
    return std::max(status, run.write_plot(report, status));
}

} // namespace simhost
