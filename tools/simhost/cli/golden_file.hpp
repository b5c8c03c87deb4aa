// `drive --golden`: the drive's CSV compared with a stored one, or stored.
#pragma once

#include <string>

namespace simhost {

struct golden_options {
    std::string file;        // the golden CSV
    bool update = false;     // write the drive's CSV there instead of comparing
    double tolerance = 1e-6; // for reals
};

// Compares the drive's CSV with the golden file, or writes it there when the drive finished, and
// says on standard error what it found. Returns the exit status that asks for: 0, 1 for a
// difference, 2 when the file cannot be read or written.
int judge_golden(const golden_options& options, const std::string& csv, bool drive_finished);

} // namespace simhost
