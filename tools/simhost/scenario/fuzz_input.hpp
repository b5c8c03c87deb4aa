// A coverage-guided fuzzer's input as the calls it stands for: the harness that
// simhost_add_fuzzer builds plays them, `simhost scenario-from-fuzz` writes them as a scenario,
// and `simhost fuzz --corpus` starts from them, so that a corpus moves between the two fuzzers.
// The text of a scenario stands for the calls a drive of it makes. Any other bytes are records,
// each an operation byte and the bytes of its arguments as the host passes them (little-endian,
// missing bytes at the end read as 0):
//   byte % 24:  0-15  the entry point of that number in the interface's table; Elapse is a frame
//                     of the next byte's step in ms and the next four bytes' speed (a float)
//              16-19  a frame of the last step and speed
//                 20  a `state` line: a byte for the field (% 9, in the table's order), then its
//                     value (an int32 time, a double location, a float otherwise)
//                 21  the panel pointer null from now on, or given again
//                 22  the same for the sound pointer
//                 23  a frame of the last step and speed
#pragma once

#include "tools/simhost/module/call.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace simhost {

// The calls of an input, without the Dispose a drive ends with; at most `most` of them.
std::vector<call> fuzz_input_calls(std::span<const unsigned char> input,
                                   std::size_t most = 1u << 20);
// The same into `into`, whose room is kept from input to input: no allocation for most inputs.
void fuzz_input_calls(std::span<const unsigned char> input, std::size_t most,
                      std::vector<call>& into);

// Whether an input is the text of a scenario a drive can play.
bool is_scenario_text(std::span<const unsigned char> input);

} // namespace simhost
