#include "tools/simhost/drive/diff_run.hpp"

#include "tools/simhost/checks/runner.hpp"
#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/replay/call_store.hpp"
#include "tools/simhost/replay/comparison.hpp"
#include "tools/simhost/replay/saved_replay.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/report/html/drive_plot.hpp"
#include "tools/simhost/scenario/plan.hpp"
#include "tools/simhost/scenario/scenario.hpp"
#include "tools/simhost/scenario/writer.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace simhost {

namespace {

bool found_by_tool(const job_report& r) {
    return r.fault.what == fault_description::kind::tool_found;
}

// The random check of the table, streaming its results and recording its calls; a tool's files
// are named by `run_name`.
job_request random_request(const diff_options& o, const std::string& module, uint64_t seed,
                           const std::string& run_name) {
    job_request request =
        random_check_job(o.self, module, o.panel_size, o.sound_size, seed, o.calls);
    request.limits = o.limits;
    request.tool = o.tool;
    request.run_name = run_name;
    return request;
}

// One diff: the calls, where they come from, both runs, and what is printed of them.
class diff_run {
public:
    explicit diff_run(const diff_options& o) : o_(o) {
        settings_a_ = {o.module_a,         o.self, o.panel_size, o.sound_size, o.shrink_ms,
                       o.limits.memory_mb, o.tool};
        settings_b_ = settings_a_;
        settings_b_.plugin = o.module_b;
    }

    int run() {
        if (std::string error; !store_.open(error)) {
            os::write_err("simhost: cannot keep the calls: " + error + "\n");
            return exit_status::bad_input;
        }
        if (const int status = o_.scenario.empty() ? play_random() : play_scenario(); status != 0) {
            return status;
        }
        for (const auto& [s, label] :
             {std::pair{&runs_.first, "A"}, std::pair{&runs_.second, "B"}}) {
            if (s->report.simhost_failed) {
                os::write_err(s->report.reason + ": " + label + " did not run\n");
                return exit_status::bad_input;
            }
            if (!s->report.unusable) continue;
            os::write_err(std::string(label) + " cannot be used: " + s->report.reason + "\n");
            return exit_status::no_module;
        }
        const spooled_side& a = runs_.first;
        const spooled_side& b = runs_.second;
        // Under a tool, its reports are what the runs were for.
        if (!o_.tool.empty()) {
            os::write_err(a.report.output.marked("A module| ") +
                          b.report.output.marked("B module| "));
        }
        const std::optional<divergence> found = first_divergence(
            a, b, [this](uint64_t n) { return call_at(n).what; }, o_.panel_size, o_.sound_size);
        const diff_verdict verdict = judge_diff(a.report, b.report, found.has_value());
        int status = verdict.status;
        if (found) {
            print(paint_.paint("first divergence", palette::tone::fail) + " " + where(found->call) +
                  ": " + found->text + "\n");
            save(*found);
        } else if (fault_position(a.report) != past_every_call) {
            print("agree up to a fault both show: they " + a.report.fault.summary() + " " +
                  where(fault_position(a.report)) + "\n  A: " + a.report.reason +
                  "\n  B: " + b.report.reason + "\n");
        } else {
            print(paint_.paint("agree", palette::tone::pass) + ": " +
                  counted(store_.size(), "call") +
                  ", every return and every panel and sound element written the same\n");
        }
        print_faults(verdict);
        if (!o_.plot.empty()) status = std::max(status, write_plot(found, status));
        return std::max(status, write_error_.empty() ? exit_status::ok : exit_status::bad_input);
    }

private:
    void print(const std::string& text) {
        if (write_error_.empty() && !os::write_out(text, write_error_)) {
            os::write_err("simhost: cannot write the report: " + write_error_ + "\n");
        }
    }

    // Each module's fault, as drive says it, after the divergence it may have come after.
    void print_faults(const diff_verdict& verdict) {
        for (const diff_verdict::told_fault& f : verdict.faults) {
            print(paint_.paint(f.label + ": the module faulted", palette::tone::fail) + ": " +
                  f.reason + "\n");
        }
    }

    void print_heading() {
        print("A: " + o_.module_a + "\nB: " + o_.module_b + "\ncalls: " + source_ + "\n");
    }

    int play_scenario() {
        parse_result parsed = read_scenario_file(o_.scenario);
        if (!parsed.parsed) {
            os::write_err(parsed.error + "\n");
            return exit_status::bad_input;
        }
        if (const std::string nothing = plays_nothing(*parsed.parsed); !nothing.empty()) {
            os::write_err("simhost: " + nothing + "\n");
            return exit_status::bad_input;
        }
        drive_.push_back(std::move(*parsed.parsed));
        places_.emplace(drive_);
        // The calls kept in a file, not in memory: both modules are given them from there, and
        // the report and the shrinker read them back.
        plan p(drive_);
        planned_call next;
        while (p.next(next) && store_.add(next.made)) {}
        if (!p.error().empty() || !store_.flush()) {
            os::write_err((p.error().empty() ? "simhost: " + store_.error() : p.error()) + "\n");
            return exit_status::bad_input;
        }
        source_ = drive_.front().file + " (" + counted(store_.size(), "call") + ")";
        print_heading();
        // Every call but the closing Dispose, which the play job adds.
        const uint64_t calls = store_.size() - 1;
        job_request a = play_request(settings_a_, store_, 0, calls, o_.limits.call_ms);
        job_request b = play_request(settings_b_, store_, 0, calls, o_.limits.call_ms);
        a.limits = b.limits = o_.limits;
        a.run_name = "diff-A";
        b.run_name = "diff-B";
        return run_sides(a, b);
    }

    int run_sides(const job_request& a, const job_request& b) {
        std::string error;
        runs_ = run_both_spooled(a, b, error);
        if (error.empty()) return exit_status::ok;
        os::write_err("simhost: " + error + "\n");
        return exit_status::bad_input;
    }

    // Call n of those played (1-based), read back from the file; a Dispose past the last.
    call call_at(uint64_t n) {
        const std::vector<call> one = n > 0 ? store_.read(n - 1, 1) : std::vector<call>{};
        return one.empty() ? call::of(entry::Dispose) : one.front();
    }

    int play_random() {
        seed_ = o_.seed != 0 ? o_.seed : os::fresh_number();
        // The sequence, and the Dispose that ends every run: the calls the agreement counts.
        source_ = counted(o_.calls + 1, "call") + " (" + with_commas(o_.calls) +
                  " random and the closing Dispose), seed " + std::to_string(seed_);
        print_heading();
        if (const int status = run_sides(random_request(o_, o_.module_a, seed_, "diff-A"),
                                         random_request(o_, o_.module_b, seed_, "diff-B"));
            status != exit_status::ok) {
            return status;
        }
        // The sequence does not depend on the module: the longer record holds more of it.
        std::vector<call>& played =
            runs_.first.report.trace.size() >= runs_.second.report.trace.size()
                ? runs_.first.report.trace
                : runs_.second.report.trace;
        if (!sound_trace(played)) {
            os::write_err("simhost: a module damaged the record of its calls\n");
            return exit_status::faulted;
        }
        for (const call& c : played)
            store_.add(c);
        if (!store_.flush()) {
            os::write_err("simhost: " + store_.error() + "\n");
            return exit_status::bad_input;
        }
        runs_.first.report.trace.clear();
        runs_.second.report.trace.clear();
        return exit_status::ok;
    }

    // Both runs as one page, overlaid, with the first divergence and each fault where it is.
    int write_plot(const std::optional<divergence>& found, int status) {
        // The page shows every call: they are read back whole for it.
        played_ = store_.read(0, store_.size());
        plot_source source;
        source.call_at = [this](uint32_t n) {
            return n > 0 && n <= played_.size() ? &played_[n - 1] : nullptr;
        };
        source.place = [this](int32_t tag) {
            return places_ ? places_->place(tag) : std::string();
        };
        drive_plot plot(source, {"A", "B"});
        plot.section(source_);
        std::size_t run = 0;
        // Both runs are fed before any finding is marked; the divergence comes before a fault.
        std::vector<std::pair<std::size_t, const spooled_side*>> faulted;
        for (const spooled_side* s : {&runs_.first, &runs_.second}) {
            result_spool::reader results(*s->results);
            while (const call_results* r = results.next())
                plot.result(run, r->header, r->changes.data());
            const uint64_t stop = fault_position(s->report);
            plot.ended(run,
                       static_cast<uint32_t>(std::min<uint64_t>(
                           stop == past_every_call ? played_.size() : stop - 1, played_.size())));
            if (s->report.faulted || s->report.outcome != channel::outcome::pass)
                faulted.emplace_back(run, s);
            ++run;
        }
        const auto call_at = [this](uint64_t n) {
            return n > 0 && n <= played_.size() ? &played_[static_cast<std::size_t>(n - 1)]
                                                : nullptr;
        };
        if (found) {
            plot.finding(drive_plot::every_run,
                         "first divergence " + where(found->call) + ": " + found->text,
                         "diverged: " + found->subject, call_at(found->call));
        }
        for (const auto& [r, s] : faulted) {
            plot.finding(r, s->report.reason, s->report.fault.summary(),
                         call_at(s->report.fault.call));
        }
        std::string outcome = found ? "they diverge" : "they agree";
        const std::string page =
            plot_page("simhost diff",
                      {{"A", o_.module_a},
                       {"B", o_.module_b},
                       {"calls", source_},
                       {"outcome", outcome + "; exit status " + std::to_string(status)}},
                      plot);
        std::string error;
        if (os::write_file(o_.plot, page, error)) return exit_status::ok;
        os::write_err("simhost: cannot write the page to " + o_.plot + ": " + error + "\n");
        return exit_status::bad_input;
    }

    // "at call 10 (Elapse, frame 3; diverge.scn:12)".
    std::string where(uint64_t n) {
        if (n == 0 || n > store_.size()) return "at the end of the run";
        // The calls up to it read back, to count its frame.
        call_store::stretch calls(store_, 0, n);
        call c;
        uint64_t frames = 0;
        for (uint64_t i = 0; i < n && calls.next(c); ++i)
            frames += c.what == entry::Elapse ? 1 : 0;
        std::string text = "at call " + with_commas(n) + " (" + std::string(name_of(c.what));
        if (c.what == entry::Elapse) text += ", frame " + with_commas(frames);
        if (places_ && !places_->place(c.tag).empty()) text += "; " + places_->place(c.tag);
        return text + ")";
    }

    // The probe that plays a candidate to both modules and asks for the same divergence.
    probe same_divergence(const divergence& target, int limit) const {
        // A divergence shows without the tool, faster.
        replay_settings a = settings_a_;
        replay_settings b = settings_b_;
        a.tool = b.tool = run_tool{};
        return [this, a, b, target, limit](const std::vector<call>& candidate) {
            const auto [x, y] =
                run_both(play_request(a, candidate, limit), play_request(b, candidate, limit));
            std::vector<call> with_dispose = candidate;
            with_dispose.push_back(call::of(entry::Dispose));
            const std::optional<divergence> d =
                first_divergence(x, y, with_dispose, o_.panel_size, o_.sound_size);
            probe_result r;
            r.same = d && d->what == target.what && d->subject == target.subject;
            if (r.same && d->call <= candidate.size()) r.used = static_cast<std::size_t>(d->call);
            return r;
        };
    }

    // The calls up to the divergence, shrunk while the same divergence shows; what was done.
    std::string shrink_to(const divergence& found, std::vector<call>& calls,
                          std::size_t recorded) const {
        const int limit = static_cast<int>(std::clamp<int64_t>(
            4 * std::max(runs_.first.report.elapsed_ms, runs_.second.report.elapsed_ms), 1000,
            o_.limits.call_ms));
        const probe same = same_divergence(found, limit);
        if (!same(calls).same) {
            return counted(recorded, "call") +
                   " as played; played again, they did not diverge the same way";
        }
        if (o_.shrink_ms <= 0) return counted(recorded, "call") + " as played";
        const shrunk result = shrink(std::move(calls), same, o_.shrink_ms);
        calls = result.calls;
        // A scenario of no call is refused as one that plays nothing: a divergence the closing
        // Dispose alone shows is written as one Dispose, when that shows it too.
        if (const std::vector<call> dispose{call::of(entry::Dispose)};
            calls.empty() && same(dispose).same) {
            calls = dispose;
        }
        return with_commas(calls.size()) + " of " + counted(recorded, "call") + ", shrunk in " +
               in_seconds(result.elapsed_ms) + " (" + counted(result.candidates, "run") +
               (result.complete ? std::string() : "; stopped by --shrink-time") + ")";
    }

    // The calls up to the divergence, shrunk, written as a scenario with the command that
    // replays them.
    void save(const divergence& found) {
        const auto recorded =
            static_cast<std::size_t>(std::min<uint64_t>(found.call, store_.size()));
        std::vector<call> calls = store_.read(0, recorded);
        if (!calls.empty() && calls.back().what == entry::Dispose) calls.pop_back();
        const std::string how = shrink_to(found, calls, recorded);
        trace_folder folder(o_.trace_dir);
        std::string error;
        const std::string dir = folder.path(error);
        const std::string file = path_in(dir, file_name_of(stem()) + "-diff.scn");
        const std::string command = replay_command(file);
        const written_scenario written = scenario_of(
            calls, "simhost diff, " + source_ + ": " + found.text + "\nA: " + o_.module_a +
                       "\nB: " + o_.module_b + "\n" + how + "\nreplay: " + command);
        if (dir.empty()) {
            print("      no scenario written: " + error + "\n");
        } else if (!written.error.empty()) {
            print("      no scenario written: " + written.error + "\n");
        } else if (!os::write_file(file, written.text, error)) {
            print("      no scenario written: " + file + ": " + error + "\n");
        } else {
            print("      the calls up to it: " + how + "\n      replay: " + command + "\n");
        }
    }

    // The scenario's name without its folder and .scn, or the seed.
    std::string stem() const {
        if (drive_.empty()) return "seed-" + std::to_string(seed_);
        const std::string& file = drive_.front().file;
        std::string name = file.substr(file.find_last_of("/\\") + 1);
        return name.substr(0, name.rfind(".scn"));
    }

    std::string replay_command(const std::string& file) const {
        const auto q = [](const std::string& text) { return os::shell_quoted(text); };
        std::string command =
            q(o_.self) + " diff " + q(o_.module_a) + " " + q(o_.module_b) + " " + q(file);
        if (o_.panel_size != 256) command += " --panel-size " + std::to_string(o_.panel_size);
        if (o_.sound_size != 256) command += " --sound-size " + std::to_string(o_.sound_size);
        if (!o_.tool.given.empty()) command += " --under " + q(o_.tool.given);
        return command;
    }

    const diff_options& o_;
    const palette paint_ = palette::for_stdout(o_.color);
    replay_settings settings_a_;
    replay_settings settings_b_;
    std::vector<scenario> drive_; // the scenario played, or none
    std::optional<plan> places_;  // names the tags of its calls
    call_store store_;            // the calls played, in a file
    std::vector<call> played_;    // the same in memory, for the page only
    std::string source_;
    std::pair<spooled_side, spooled_side> runs_;
    uint64_t seed_ = 0;
    std::string write_error_;
};

} // namespace

diff_verdict judge_diff(const job_report& a, const job_report& b, bool diverged) {
    // Errors a tool found are faults.
    const bool tool_found = found_by_tool(a) || found_by_tool(b);
    diff_verdict verdict;
    verdict.status = a.faulted || b.faulted || tool_found ? exit_status::faulted : exit_status::ok;
    if (diverged) verdict.status = std::max(verdict.status, exit_status::failed);
    // Runs that agree up to a fault both show have that fault for their finding.
    if (!diverged && (fault_position(a) != past_every_call || !tool_found)) return verdict;
    for (const auto& [r, label] : {std::pair{&a, "A"}, std::pair{&b, "B"}}) {
        if (r->faulted || r->outcome != channel::outcome::pass)
            verdict.faults.push_back({label, r->reason});
    }
    return verdict;
}

int diff_command(const diff_options& o) {
    return diff_run(o).run();
}

} // namespace simhost
