#include "tools/simhost/drive/drive_run.hpp"

#include "tools/simhost/channel/time_figures.hpp"
#include "tools/simhost/drive/drive_outputs.hpp"
#include "tools/simhost/drive/drive_sink.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/report/drive_record.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/report/html/drive_plot.hpp"
#include "tools/simhost/report/text/frame_table.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/scenario.hpp"
#include "tools/simhost/supervise/job.hpp"
#include "tools/simhost/text/numbers.hpp"
#include "tools/simhost/text/quoting.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simhost {

namespace {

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

// The columns --show names; without it, every element the module writes.
bool shown_columns(const drive_options& o, std::vector<column>& shown) {
    std::string array; // "panel:" after panel:30, so that panel:30,31 names two elements
    for (const std::string& given : o.show) {
        const bool bare =
            !given.empty() && given.find_first_not_of("0123456789") == std::string::npos;
        const std::string name = bare ? array + given : given;
        if (const std::size_t colon = name.find(':'); colon != std::string::npos)
            array = name.substr(0, colon + 1);
        column c;
        std::string error;
        if (!parse_column(name, o, c, error)) {
            os::write_err("simhost: --show: " + error + "\n");
            return false;
        }
        shown.push_back(c);
    }
    return true;
}

// An expectation of an element past the arrays the drive gives can never hold: refused.
std::string element_within(const std::string& file, const action& a, const drive_options& o) {
    if (a.what != action::kind::expect || a.expect.what == action::target::handle) return {};
    const bool panel = a.expect.what == action::target::panel;
    const int32_t size = panel ? o.panel_size : o.sound_size;
    if (a.expect.element < size) return {};
    return file + ":" + std::to_string(a.line) + ": " + a.text + ": element " +
           std::to_string(a.expect.element) + " is past the " + (panel ? "panel" : "sound array") +
           " of " + std::to_string(size) + " elements (--" + (panel ? "panel" : "sound") + "-size)";
}

// A scenario parsed, kept with what the options do to it.
bool keep_scenario(parse_result parsed, std::vector<scenario>& out) {
    if (!parsed.parsed) {
        os::write_err(parsed.error + "\n");
        return false;
    }
    if (const std::string nothing = plays_nothing(*parsed.parsed); !nothing.empty()) {
        os::write_err("simhost: " + nothing + "\n");
        return false;
    }
    out.push_back(std::move(*parsed.parsed));
    return true;
}

bool read_scenarios(const drive_options& o, std::vector<scenario>& out) {
    const action_check within = [&o](const std::string& file, const action& a) {
        return element_within(file, a, o);
    };
    if (o.scenarios.empty()) {
        parse_result demo = parse_scenario(demo_scenario, "demo.scn");
        demo.parsed->without_expect = o.ignore_expect;
        for (const action& a : demo.parsed->actions) {
            if (a.what == action::kind::expect && o.ignore_expect) continue;
            if (std::string problem = within("demo.scn", a); !problem.empty())
                return keep_scenario({std::nullopt, problem}, out);
        }
        return keep_scenario(std::move(demo), out);
    }
    for (const std::string& file : o.scenarios) {
        if (!keep_scenario(read_scenario_file(file, o.ignore_expect, within), out)) return false;
    }
    return true;
}

// ---- the output ----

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
            os::write_err(std::string(mark) + shown_line(line_.substr(0, end)) + "\n");
            line_.erase(0, end + 1);
        }
        if (shown_ >= module_output::kept) {
            os::write_err(std::string(mark) + shown_line(line_) + "\n" + std::string(mark) +
                          "[... more output; the last of it follows at the end ...]\n");
            line_.clear();
        }
    }

    void finish(const module_output& all) {
        if (!line_.empty() && shown_ < module_output::kept)
            os::write_err(std::string(mark) + shown_line(line_) + "\n");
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

std::string summary_of(uint64_t frames, std::size_t expectations, std::size_t failed,
                       std::size_t not_reached) {
    std::string text = counted(frames, "frame") + "; " + counted(expectations, "expectation");
    if (expectations > 0) {
        text += ": " + std::to_string(expectations - failed - not_reached) + " held, " +
                std::to_string(failed) + " failed";
        if (not_reached > 0) text += ", " + std::to_string(not_reached) + " not reached";
    }
    return text + "\n";
}

// The calls given to the child last, by number: the plot takes the calls that streamed no result
// from here, a few behind the child at most; older ones are no longer held.
class recent_calls {
public:
    recent_calls() : calls_(static_cast<std::size_t>(kept)) {}
    void add(const call& c) { calls_[count_++ % kept] = c; }
    const call* at(uint32_t n) const {
        if (n == 0 || n > count_ || count_ - n >= kept) return nullptr;
        return &calls_[(n - 1) % kept];
    }

private:
    static constexpr uint64_t kept = uint64_t{1} << 17; // four windows of the child's input
    std::vector<call> calls_;
    uint64_t count_ = 0;
};

// Where the page finds the calls of the plan, their lines and their scenarios: the calls from
// the drive's window of those given to the child last.
plot_source plot_source_of(const plan& p, const recent_calls& calls) {
    plot_source source;
    source.call_at = [&calls](uint32_t n) { return calls.at(n); };
    source.place = [&p](int32_t tag) { return p.place(tag); };
    source.section_of = [&p](int32_t tag) { return p.scenario_of(tag); };
    source.section_title = [&p](std::size_t si) { return p.scenarios()[si]->file; };
    source.section_expectations = [&p](std::size_t si) {
        return static_cast<uint64_t>(p.scenarios()[si]->expectations);
    };
    return source;
}

// A drive as it plays: the calls planned as the child asks for them, the arrays as the module
// has written them, the expectations looked at, the frames of each scenario.
class drive_run {
public:
    drive_run(const drive_options& o, plan& p, drive_sink& out)
        : o_(o), p_(p), out_(out), panel_(static_cast<std::size_t>(o.panel_size), 0),
          sound_(static_cast<std::size_t>(o.sound_size), 0), frames_(p.scenarios().size(), 0) {
        if (!o.plot.empty()) {
            recent_.emplace();
            plot_.emplace(plot_source_of(p, *recent_));
        }
    }

    job_request request() {
        job_request request = play_job(o_.self, o_.plugin, o_.panel_size, o_.sound_size);
        request.limits = o_.limits;
        request.tool = o_.tool;
        request.job.break_at = o_.break_at;
        request.job.stream_results = 1;
        // The table at the end says how long the calls took.
        request.job.time_calls = 1;
        request.next_input = [this](call& c) { return next_call(c); };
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
        not_reached_ = p_.expectations() - std::min(looked_, p_.expectations());
        uint64_t played = 0;
        for (const uint64_t n : frames_)
            played += n;
        summary_ = summary_of(played, p_.expectations(), failures_, not_reached_);
        out_.footer(summary_);
        out_.times(channel::times_table(report.times));
        return status_of(report);
    }

    drive_record record(const job_report& report, int status) const;
    // The call of the first frame whose expectation failed, or 0.
    uint64_t first_failed_call() const noexcept { return first_failed_call_; }
    const std::vector<column>& written() const noexcept { return written_; }
    // The page of --plot, with the fault where it happened; the status its writing asks for.
    int write_plot(const job_report& report, int status);

private:
    // A frame fed to the child and not yet returned.
    struct pending_frame {
        uint64_t call = 0;
        frame_row row;
        std::vector<expectation_at> expectations;
        std::size_t scenario = 0;
    };

    bool next_call(call& c);
    void on_result(const channel::result_header& h, const channel::element_change* changes);
    void apply(const channel::element_change* changes, uint32_t count);
    std::string look_at(const pending_frame& f, const Handles& out);
    int status_of(const job_report& report) const;

    const drive_options& o_;
    plan& p_;
    drive_sink& out_;
    marked_output output_;
    std::vector<int32_t> panel_;
    std::vector<int32_t> sound_;
    std::vector<column> written_; // in the order the module first changed them
    // By scenario and line, for the reports that list every expectation; none kept otherwise.
    bool keep_results_ = row_of(o_.format).drive_expectations;
    std::map<std::pair<std::size_t, int>, expectation_result> results_;
    std::size_t looked_ = 0; // expectations looked at
    std::vector<uint64_t> frames_;
    std::deque<pending_frame> pending_; // at most the child's window of calls
    uint64_t planned_ = 0;              // calls given to the child
    std::optional<std::size_t> section_;
    std::optional<recent_calls> recent_; // for the plot only
    std::optional<drive_plot> plot_;
    std::size_t failures_ = 0;
    std::size_t not_reached_ = 0;
    std::string summary_; // the text's last line, which the page repeats
    uint64_t first_failed_call_ = 0;
};

bool drive_run::next_call(call& c) {
    planned_call next;
    if (!p_.next(next)) return false;
    c = next.made;
    ++planned_;
    if (recent_) recent_->add(c);
    if (next.row) {
        const std::optional<std::size_t> si = p_.scenario_of(c.tag);
        pending_.push_back(
            {planned_, std::move(*next.row), std::move(next.expectations), si.value_or(0)});
    }
    return true;
}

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
std::string drive_run::look_at(const pending_frame& f, const Handles& out) {
    std::string failures;
    for (const expectation_at& e : f.expectations) {
        const action::expectation& x = e.expect;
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
        ++looked_;
        if (keep_results_) results_[{e.scenario, e.line}] = {got != x.wanted, got};
        if (plot_) {
            plot_->expectation(p_.scenarios()[e.scenario]->file + ":" + std::to_string(e.line),
                               e.text, got != x.wanted, got);
        }
        if (got == x.wanted) continue;
        ++failures_;
        if (first_failed_call_ == 0) first_failed_call_ = f.call;
        const std::string finding = p_.scenarios()[e.scenario]->file + ":" +
                                    std::to_string(e.line) + ": " + e.text + ": got " +
                                    std::to_string(got);
        failures += (failures.empty() ? "" : "; ") + finding;
        os::write_err(finding + "\n");
    }
    return failures;
}

void drive_run::on_result(const channel::result_header& h, const channel::element_change* changes) {
    apply(changes, h.changes);
    if (plot_) plot_->result(0, h, changes);
    if (h.has_value == 0 || h.entry != static_cast<uint8_t>(entry::Elapse)) return;
    // The child returns the frames in order: those before this one returned nothing readable.
    while (!pending_.empty() && pending_.front().call < h.call)
        pending_.pop_front();
    if (pending_.empty() || pending_.front().call != h.call) return;
    const pending_frame f = std::move(pending_.front());
    pending_.pop_front();
    frame_view view{&f.row, h.handles, &panel_, &sound_, look_at(f, h.handles)};
    ++frames_[f.scenario];
    if (section_ != f.scenario) {
        section_ = f.scenario;
        out_.section(f.scenario);
    }
    out_.frame(f.scenario, view, written_);
}

int drive_run::write_plot(const job_report& report, int status) {
    if (!plot_) return exit_status::ok;
    std::string outcome = "exit status " + std::to_string(status);
    if (report.simhost_failed) {
        outcome += ": " + report.reason;
    } else if (plot_->ended(0, report)) {
        outcome += report.unusable && !report.faulted ? ": the module cannot be used"
                                                      : ": the module faulted";
    } else if (failures_ > 0) {
        outcome += ": " + counted(failures_, "expectation") + " failed";
    }
    std::string scenarios;
    for (const scenario* s : p_.scenarios())
        scenarios += (scenarios.empty() ? "" : ", ") + s->file;
    const std::string page = plot_page("simhost drive: " + scenarios,
                                       {{"module", o_.plugin},
                                        {"scenarios", scenarios},
                                        {"totals", summary_.substr(0, summary_.find('\n'))},
                                        {"outcome", outcome}},
                                       *plot_);
    std::string error;
    if (os::write_file(o_.plot, page, error)) return exit_status::ok;
    os::write_err("simhost: cannot write the page to " + o_.plot + ": " + error + "\n");
    return exit_status::bad_input;
}

int drive_run::status_of(const job_report& report) const {
    const drive_verdict verdict = judge_drive(report, failures_, not_reached_);
    os::write_err(verdict.told);
    return verdict.status;
}

drive_record drive_run::record(const job_report& report, int status) const {
    drive_record record;
    record.module = o_.plugin;
    for (std::size_t si = 0; si < p_.scenarios().size(); ++si) {
        drive_record::scenario_record& s = record.scenarios.emplace_back();
        s.file = p_.scenarios()[si]->file;
        s.frames = frames_[si];
        // Only the reports that list the expectations read the scenario again for them.
        action_source actions(*p_.scenarios()[si]);
        action a;
        while (keep_results_ && actions.next(a)) {
            if (a.what != action::kind::expect) continue;
            drive_record::expectation& e = s.expectations.emplace_back();
            e.line = a.line;
            e.text = a.text;
            e.wanted = a.expect.wanted;
            const auto found = results_.find({si, a.line});
            if (found == results_.end()) continue;
            e.result =
                found->second.failed ? drive_record::finding::failed : drive_record::finding::held;
            e.got = found->second.got;
        }
    }
    record.faulted = report.faulted || report.outcome != channel::outcome::pass;
    record.simhost_failed = report.simhost_failed;
    if (record.faulted) record.fault = report.reason;
    record.exit_status = status;
    return record;
}

} // namespace

int drive_status(const job_report& report, std::size_t failed_expectations) {
    if (report.simhost_failed) return exit_status::bad_input;
    if (report.unusable && !report.faulted) return exit_status::no_module;
    int status = failed_expectations > 0 ? exit_status::failed : exit_status::ok;
    if (report.faulted || report.outcome != channel::outcome::pass) {
        status = std::max(status, report.faulted ? exit_status::faulted : exit_status::failed);
    }
    return status;
}

drive_verdict judge_drive(const job_report& report, std::size_t failed, std::size_t not_reached) {
    drive_verdict verdict{drive_status(report, failed), {}};
    if (report.simhost_failed) {
        verdict.told = report.reason + ": the drive did not run\n";
        return verdict;
    }
    if (verdict.status == exit_status::no_module) {
        verdict.told = report.reason + "\n";
        return verdict;
    }
    if (failed > 0) verdict.told += counted(failed, "expectation") + " failed\n";
    if (report.faulted || report.outcome != channel::outcome::pass) {
        verdict.told += "simhost: the module faulted: " + report.reason + "\n";
        if (not_reached > 0) verdict.told += counted(not_reached, "expectation") + " not reached\n";
    }
    return verdict;
}

namespace {

int play_drive(const drive_options& o, job_report& report, uint64_t& failed_call) {
    std::vector<scenario> scenarios;
    if (!read_scenarios(o, scenarios)) return exit_status::bad_input;
    std::vector<column> shown;
    if (!shown_columns(o, shown)) return exit_status::bad_input;
    plan p(scenarios);
    drive_outputs outputs(o, shown, p.scenarios());
    if (!outputs.open()) return exit_status::bad_input;
    drive_run run(o, p, outputs);
    report = run_job(run.request());
    failed_call = run.first_failed_call();
    int status = run.finish(report);
    if (!p.error().empty()) {
        os::write_err(p.error() + "\n");
        status = std::max(status, int{exit_status::bad_input});
    }
    const bool finished = !report.faulted && report.outcome == channel::outcome::pass;
    status = std::max(status, outputs.finish(run.record(report, status), run.written(), finished));
    return std::max(status, run.write_plot(report, status));
}

// The command line with `--break-at at` in place of any given; `module` in place of the
// module's path, and `program` in place of simhost's, when they are given.
std::string break_command(const drive_options& o, uint32_t at, const std::string& program = {},
                          const std::string& module = {}) {
    std::string command;
    for (std::size_t i = 0; i < o.command.size(); ++i) {
        std::string word = o.command[i];
        if (i > 0 && o.command[i - 1] == "--break-at") continue;
        if (word.rfind("--break-at", 0) == 0) continue;
        if (i == 0 && !program.empty()) word = program;
        if (word == o.plugin && !module.empty()) word = module;
        command += (command.empty() ? "" : " ") + os::shell_quoted(word);
    }
    return command + " --break-at " + std::to_string(at);
}

#if defined(_WIN32)
// Under Wine, winedbg debugs the process it starts and not that process's children, where the
// module runs: the developer debugs the same sources built as a Linux module, with simhost's
// Linux build, and is given that command.
int windows_debug_command(const drive_options& o, uint32_t at) {
    std::string stem = o.plugin.substr(o.plugin.find_last_of("/\\") + 1);
    if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
    os::write_err("simhost: --debug: the Windows build has no debugger that stops in the module's "
                  "child; build the module's sources as a Linux module (" +
                  stem + ".so) and, with simhost's Linux build, run:\n  " +
                  break_command(o, at, "simhost", stem + ".so") + "\n");
    return exit_status::ok;
}

int debug_drive(const drive_options& o, uint32_t at) {
    return windows_debug_command(o, at);
}
#else
// The drive again, quiet, with the module's process under gdb stopped before call `at`; or,
// for a terminal's debugger without a terminal, the command that does it in one.
int debug_drive(const drive_options& o, uint32_t at) {
    if (o.debug == debug_mode::terminal && !os::is_terminal()) {
        os::write_err("simhost: no terminal for gdb; in one, run:\n  " + break_command(o, at) +
                      "\n");
        return exit_status::ok;
    }
    drive_options again = o;
    again.quiet = true;
    again.report.clear();
    again.plot.clear();
    again.golden = golden_options{};
    again.break_at = at;
    std::string error;
    if (!debugger_tool(o.debug == debug_mode::batch, again.tool, error)) {
        os::write_err("simhost: --debug: " + error + "\n");
        return exit_status::bad_input;
    }
    again.limits = scaled_limits(o.limits, again.tool, false, false);
    os::write_err("simhost: playing the drive again under gdb, stopped before call " +
                  std::to_string(at) + " (the limits are off while it runs)\n");
    job_report report;
    uint64_t failed_call = 0;
    return play_drive(again, report, failed_call);
}
#endif

} // namespace

int drive_command(const drive_options& o) {
    if (o.debug != debug_mode::none && o.break_at != 0) return debug_drive(o, o.break_at);
    job_report report;
    uint64_t failed_call = 0;
    const int status = play_drive(o, report, failed_call);
    if (o.debug == debug_mode::none) return status;
    const uint64_t at = report.faulted && report.calls > 0 ? report.calls : failed_call;
    if (at == 0) {
        os::write_err("simhost: --debug: the drive neither faulted nor failed an expectation; "
                      "name the call to stop before with --break-at N\n");
        return status;
    }
    const int debugged = debug_drive(o, static_cast<uint32_t>(at));
    return debugged == exit_status::bad_input ? debugged : status;
}

} // namespace simhost
