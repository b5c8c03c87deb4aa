#include "tools/simhost/drive/check_run.hpp"

#include "tools/simhost/os/clock.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace simhost {

namespace {

// Runs the checks from `first` on, `o.jobs` at once, and hands each result to the reporter as
// soon as it and every one before it have ended.
void run_in_parallel(const std::vector<const check*>& chosen, std::size_t first,
                     const check_options& o, uint64_t seed, trace_folder& traces,
                     check_reporter& reporter) {
    std::vector<std::optional<check_result>> results(chosen.size());
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> taken{first};
    const auto work = [&] {
        for (;;) {
            const std::size_t i = taken.fetch_add(1);
            if (i >= chosen.size()) return;
            check_result r = run_check(*chosen[i], o, seed, traces);
            const std::lock_guard<std::mutex> lock(mutex);
            results[i] = std::move(r);
            ready.notify_all();
        }
    };
    const auto workers = static_cast<unsigned>(
        std::max<std::size_t>(1, std::min<std::size_t>(o.jobs, chosen.size() - first)));
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back(work);
    for (std::size_t i = first; i < chosen.size(); ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return results[i].has_value(); });
        check_result r = std::move(*results[i]);
        lock.unlock();
        reporter.add(std::move(r));
    }
    for (std::thread& t : pool)
        t.join();
}

} // namespace

int check_command(const check_options& given, const report_options& how) {
    // Once a check finds the module hanging in an entry point, the checks that reach the same
    // hang end at once with it, instead of each waiting out the limit of a call.
    std::atomic<uint32_t> hung_in{0};
    check_options o = given;
    o.limits.hung_in = &hung_in;
    const uint64_t seed = o.seed != 0 ? o.seed : os::fresh_number();
    const std::vector<const check*> chosen = chosen_checks(o);
    check_reporter reporter(o, how);
    reporter.begin();
    trace_folder traces(o.trace_dir);

    // The gate goes first: when the module is unusable, no other check can tell more.
    std::size_t first = 0;
    bool unusable = false;
    if (!chosen.empty() && chosen.front()->how == check::kind::gate) {
        check_result r = run_check(*chosen.front(), o, seed, traces);
        unusable = r.outcome != channel::outcome::pass;
        reporter.add(std::move(r));
        first = 1;
    }
    if (unusable) {
        for (std::size_t i = first; i < chosen.size(); ++i)
            reporter.add(skipped_check(*chosen[i]));
    } else {
        run_in_parallel(chosen, first, o, seed, traces, reporter);
    }
    int status = exit_status::ok;
    if (o.warnings_as_errors && reporter.totals().warned > 0) status = exit_status::failed;
    return reporter.finish(status);
}

} // namespace simhost
