#include "tools/simhost/fuzz/corpus.hpp"

#include "tools/simhost/module/records.hpp"
#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/replay/saved_replay.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/scenario/fuzz_input.hpp"
#include "tools/simhost/scenario/keywords.hpp"
#include "tools/simhost/scenario/writer.hpp"
#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <span>

namespace simhost {

namespace {

uint64_t text_hash(const std::string& text) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ull;
    }
    return h;
}

// One argument of the call drawn again: of its line's words, or of the frame's state.
void redraw_argument(call& c, value_source& v) {
    if (c.what == entry::Elapse) {
        auto state = c.get<VehicleState>();
        const state_field& f = state_fields[v.pick(state_fields.size())];
        const double value = f.type == state_field::holds::int32 ? static_cast<double>(v.integer())
                                                                 : static_cast<double>(v.real());
        set_value(state, f, value);
        c.set(state);
        return;
    }
    const keyword* k = keyword_calling(c.what);
    if (k == nullptr || k->arguments.empty()) return;
    const argument& a = k->arguments[v.pick(k->arguments.size())];
    if (a.is == argument::type::real) {
        c.set_at<float>(a.offset, v.real());
    } else {
        c.set_at<int32_t>(a.offset, v.integer());
    }
}

void change(std::vector<call>& calls, const std::vector<call>& other, random_sequence& drawn) {
    value_source& v = drawn.values();
    const auto at = [&](std::size_t extra) {
        return static_cast<std::ptrdiff_t>(v.pick(calls.size() + extra));
    };
    switch (v.pick(6)) {
    case 0:
        if (!calls.empty()) redraw_argument(calls[static_cast<std::size_t>(at(0))], v);
        break;
    case 1:
        calls.insert(calls.begin() + at(1), drawn.next());
        break;
    case 2:
        if (calls.size() > 1) calls.erase(calls.begin() + at(0));
        break;
    case 3:
        if (!calls.empty()) {
            const auto i = at(0);
            calls.insert(calls.begin() + i, calls[static_cast<std::size_t>(i)]);
        }
        break;
    case 4:
        if (calls.size() > 1) calls.resize(1 + v.pick(calls.size() - 1));
        break;
    default:
        if (!other.empty()) {
            calls.resize(static_cast<std::size_t>(at(1)));
            const auto from = static_cast<std::ptrdiff_t>(v.pick(other.size()));
            calls.insert(calls.end(), other.begin() + from, other.end());
        }
        break;
    }
}

} // namespace

bool read_corpus(const std::string& directory, std::vector<corpus_entry>& out, std::string& error) {
    std::vector<std::string> names;
    if (!os::list_files(directory, names, error)) return false;
    for (const std::string& name : names) {
        const std::string path = path_in(directory, name);
        std::string content;
        std::string unread;
        if (!os::read_file(path, content, unread) || content.empty()) continue;
        const std::span<const unsigned char> bytes(
            reinterpret_cast<const unsigned char*>(content.data()), content.size());
        corpus_entry entry{fuzz_input_calls(bytes, corpus_calls), path};
        if (!entry.calls.empty()) out.push_back(std::move(entry));
    }
    return true;
}

std::string write_corpus_entry(const std::string& directory, const std::vector<call>& calls,
                               const std::string& header, std::string& error) {
    const written_scenario scenario = scenario_of(calls, header);
    if (!scenario.error.empty()) {
        error = scenario.error;
        return {};
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.scn",
                  static_cast<unsigned long long>(text_hash(scenario.text)));
    std::string path = path_in(directory, name);
    if (!os::write_file(path, scenario.text, error)) return {};
    return path;
}

void mutate(std::vector<call>& input, const std::vector<call>& calls,
            const std::vector<call>& other, uint64_t seed, const dictionary& words) {
    // Room for the most the changes can add, made once: each change then moves calls in place.
    input.clear();
    input.reserve(calls.size() + other.size() + 4);
    input.assign(calls.begin(), calls.end());
    random_sequence drawn(seed, &words);
    drawn.continue_after(input);
    const std::size_t changes = 1 + drawn.values().pick(4);
    for (std::size_t i = 0; i < changes; ++i)
        change(input, other, drawn);
    if (input.size() > corpus_calls) input.resize(corpus_calls);
}

int write_scenario_of_input(const std::string& file) {
    std::string content;
    std::string error;
    if (!os::read_file(file, content, error)) {
        os::write_err("simhost: " + file + ": cannot read the input: " + error + "\n");
        return exit_status::bad_input;
    }
    const std::span<const unsigned char> bytes(
        reinterpret_cast<const unsigned char*>(content.data()), content.size());
    const std::vector<call> calls = fuzz_input_calls(bytes);
    const written_scenario scenario =
        scenario_of(calls, "the calls of the fuzzer's input " + file + " (" +
                               counted(calls.size(), "call") + ")");
    if (!scenario.error.empty()) {
        os::write_err("simhost: " + file + ": " + scenario.error + "\n");
        return exit_status::bad_input;
    }
    return os::write_out(scenario.text, error) ? exit_status::ok : exit_status::bad_input;
}

} // namespace simhost
