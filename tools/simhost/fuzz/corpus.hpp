// The scenarios `simhost fuzz` starts its runs from: those it read from --corpus DIR (scenarios,
// or a coverage-guided fuzzer's inputs) and those of runs that reached new behaviour, each
// written there as a scenario; and the changes that make a new run's calls from one of them.
#pragma once

#include "tools/simhost/checks/random_calls.hpp"
#include "tools/simhost/module/call.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

struct corpus_entry {
    std::vector<call> calls;
    std::string name; // the file it came from or went to
};

// The calls a corpus entry holds at most: a run's calls up to its new behaviour, when that came
// later, are not kept.
inline constexpr std::size_t corpus_calls = 20000;

// Every plain file of `directory`, read as a scenario or a fuzzer's input; empty files and those
// with no calls are left out. False, with the reason, when the folder cannot be read.
bool read_corpus(const std::string& directory, std::vector<corpus_entry>& out, std::string& error);

// Writes the calls as a scenario named by its text's hash in `directory`, after `header`; the
// file's name, or empty with the reason when it cannot be written.
std::string write_corpus_entry(const std::string& directory, const std::vector<call>& calls,
                               const std::string& header, std::string& error);

// A new run's input from `calls`, into `input` (in its memory, when it has room): one to four
// changes, each an argument drawn again, a call drawn and put in, one taken out or doubled, the
// calls cut short, or `other`'s tail put after a cut. The same seed gives the same changes.
void mutate(std::vector<call>& input, const std::vector<call>& calls,
            const std::vector<call>& other, uint64_t seed, const dictionary& words);

// `simhost scenario-from-fuzz FILE`: a coverage-guided fuzzer's input (a crash file, or one of
// its corpus) written to standard output as the scenario of the calls it stands for; the exit
// status.
int write_scenario_of_input(const std::string& file);

} // namespace simhost
