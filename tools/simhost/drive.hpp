// Plays scenarios against a module in a supervised child and shows what it returns, frame by
// frame, as each frame is played.
#pragma once

#include "tools/simhost/call.hpp"
#include "tools/simhost/golden.hpp"
#include "tools/simhost/palette.hpp"
#include "tools/simhost/scenario.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simhost {

// The vehicle state the host reports on each frame, as a drive moves it along: the clock
// advances by the frame's step, the location by the distance run at the frame's speed, and a
// `state` line sets a field exactly for the next frame, from where it goes on.
class vehicle_clock {
public:
    // The state of the next frame of a `frame` line.
    VehicleState next(const action::frame_arguments& frame);
    void set(const action::state_setting& setting);
    int32_t step_ms() const noexcept { return step_ms_; }

private:
    int64_t time_ms_ = 0;
    int32_t step_ms_ = 20;
    float speed_ = 0.0f;
    double location_ = 0.0;
    VehicleState readings_{}; // the pressures and the current
    std::optional<int32_t> exact_time_;
    std::optional<double> exact_location_;
};

// What `drive` writes: the table for a person, the same as CSV, or the expectations as JSON.
enum class drive_format { text, csv, json };

struct drive_options {
    std::vector<std::string> scenarios; // files, "-" for standard input; none: the demo drive
    std::string plugin;
    std::string self;
    drive_format format = drive_format::text;
    std::string report;            // the `format` output goes here, the text table to stdout
    std::vector<std::string> show; // the columns: "panel:22", "sound:3", "location", ...
    bool changes = false;          // only the rows where something happened or changed
    bool quiet = false;            // no table: the failures and the summary
    color_mode color = color_mode::automatic;
    int32_t panel_size = 256;
    int32_t sound_size = 256;
    int timeout_ms = 20000; // the longest one call may take
    golden_options golden;  // compare the CSV with a stored one, or store it; no file: neither
};

// What a drive found, for its JSON report: each scenario's expectations and their results.
struct drive_record {
    enum class finding { held, failed, not_reached };
    struct expectation {
        int line = 0;
        std::string text; // "expect reverser 0"
        int32_t wanted = 0;
        finding result = finding::not_reached;
        int32_t got = 0; // held and failed: the value found
    };
    struct scenario_record {
        std::string file;
        uint32_t frames = 0;
        std::vector<expectation> expectations;
    };
    std::string module;
    std::vector<scenario_record> scenarios;
    bool faulted = false;
    std::string fault; // the fault's finding, when it faulted or could not be loaded
    int exit_status = 0;
};
// The calls a drive of these scenarios makes, in order, with the Dispose a drive ends with.
std::vector<call> planned_calls(const std::vector<scenario>& scenarios);

// Runs `simhost drive`; returns the exit status.
int drive_command(const drive_options& options);

// The drive played when none is given: the whole feature, step by step.
extern const char* const demo_scenario;

} // namespace simhost
