// What a drive found, for its reports: each scenario's expectations and their results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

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
        uint64_t frames = 0;
        std::vector<expectation> expectations;
    };
    std::string module;
    std::vector<scenario_record> scenarios;
    bool faulted = false;        // it did not play to its end, by a fault or not
    bool simhost_failed = false; // simhost could not run it: no fault of the module's
    std::string fault; // the fault's finding, when it faulted or could not be loaded, or simhost's
    int exit_status = 0;
};

} // namespace simhost
