// Two runs of the same calls side by side: what each call returned and wrote, and the first call
// at which they part. `simhost diff` compares two modules this way, and the deterministic check
// one module in two children whose memory differs.
#pragma once

#include "tools/simhost/channel/channel.hpp"
#include "tools/simhost/module/call.hpp"
#include "tools/simhost/os/file_stream.hpp"
#include "tools/simhost/supervise/job.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simhost {

struct call_results {
    channel::result_header header{};
    std::vector<channel::element_change> changes;
};

// One run: how it ended, and what each call returned and wrote.
struct side {
    job_report report;
    std::vector<call_results> results;
};

// The job, streaming its results; and two jobs at once.
side run_side(job_request request);
std::pair<side, side> run_both(const job_request& a, const job_request& b);

// A run's results kept in a file of simhost's own as they stream, and read back in order: the
// results of millions of calls without holding them.
class result_spool {
public:
    bool open(std::string& error);
    void add(const channel::result_header& h, const channel::element_change* changes);
    // Writes what is buffered; false, with the reason, when a write has failed.
    bool finish(std::string& error);

    // The results from the first on; each valid until the next. Several may read at once.
    class reader {
    public:
        explicit reader(result_spool& spool) : spool_(spool) {}
        const call_results* next();

    private:
        bool take(void* into, std::size_t size);

        result_spool& spool_;
        uint64_t at_ = 0; // the file's next byte to read
        std::vector<char> buffer_;
        std::size_t used_ = 0; // of the buffer
        call_results current_;
    };

private:
    os::file_stream file_;
    std::string buffer_;
    uint64_t written_ = 0;
    std::string error_;
};

// One run whose results went to a spool.
struct spooled_side {
    job_report report;
    std::shared_ptr<result_spool> results;
};

// Two jobs at once, each spooling its results; `error` says why a spool could not be had or
// written, and then the sides are not to be compared.
std::pair<spooled_side, spooled_side> run_both_spooled(const job_request& a, const job_request& b,
                                                       std::string& error);

inline constexpr uint64_t past_every_call = std::numeric_limits<uint64_t>::max();

// The first call whose results cannot be compared: the one the run's fault happened in, or the
// one after the last begun for a fault outside any call; past every call when the run did not
// fault.
uint64_t fault_position(const job_report& r);

struct divergence {
    uint64_t call = 0; // 1-based, among the calls played
    entry what = entry::Dispose;
    std::string subject; // what differs: "reverser", "panel[22]", how a run ended
    std::string text;    // "reverser: A returned 0, B returned 1"
    // A value each run returned or holds, when the subject is a handle, the version or an
    // element.
    bool has_values = false;
    int32_t a = 0;
    int32_t b = 0;
};

// Where two runs of the same `played` calls first differ, up to the first fault of either: a
// return, an element written, or the way a run ended. None when they agree.
std::optional<divergence> first_divergence(const side& a, const side& b,
                                           const std::vector<call>& played, int32_t panel_size,
                                           int32_t sound_size);

// The same for two spooled runs; `entry_of` names the entry point of a call by its number.
std::optional<divergence> first_divergence(const spooled_side& a, const spooled_side& b,
                                           const std::function<entry(uint64_t)>& entry_of,
                                           int32_t panel_size, int32_t sound_size);

} // namespace simhost
