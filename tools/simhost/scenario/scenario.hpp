// Scenario files: a drive written as text, one host event or frame a line.
#pragma once

#include "tools/simhost/module/call.hpp"
#include "tools/simhost/module/records.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace simhost {

struct action {
    enum class kind {
        call,   // the host calls an entry point: `event` is the call
        frame,  // one or more frames
        expect, // a look at what the last frame returned or wrote
        state,  // the next frame reports a value for a field of the vehicle state
        panel,  // later frames get the panel, or a null pointer
        sound,  // the same for the sound array
    };

    // What an expect line looks at: a handle (`handle` indexes handle_fields), or an element.
    enum class target { handle, panel, sound };

    struct frame_arguments {
        std::optional<int32_t> step_ms; // empty when the line left it out
        std::optional<float> speed;
        int32_t repeat = 1;
    };

    struct expectation {
        target what = target::handle;
        std::size_t handle = 0; // handle: its row in handle_fields
        int32_t element = 0;    // panel and sound: the element
        int32_t wanted = 0;
    };

    struct state_setting {
        state_id what = state_id::location;
        double value = 0.0; // time: an int32
    };

    kind what = kind::frame;
    int line = 0;
    std::string text; // the line as written, for messages

    // Each kind uses the arguments named for it and no others.
    call event;            // call
    frame_arguments frame; // frame
    expectation expect;    // expect
    state_setting state;   // state
    bool given = true;     // panel, sound: whether later frames get the array or a null pointer
};

// A scenario's text, read a line at a time, and again from its start each time it is played.
class scenario_text {
public:
    scenario_text() = default;
    scenario_text(const scenario_text&) = delete;
    scenario_text& operator=(const scenario_text&) = delete;
    virtual ~scenario_text() = default;

    virtual bool rewind(std::string& error) = 0;
    // The next line without its '\n'; false at the end, or with `error` set.
    virtual bool next(std::string_view& line, std::string& error) = 0;
};

struct scenario {
    std::string file; // the name messages use
    // A scenario parsed from text in memory holds its actions. One read from a file holds none:
    // its text is kept open and read again, a line at a time, as the plan plays it, so that a
    // recording of hours costs what a line costs.
    std::vector<action> actions;
    std::shared_ptr<scenario_text> text;
    bool without_expect = false;  // its expect lines are left out as they are read
    std::size_t lines = 0;        // lines of its text
    std::size_t expectations = 0; // expect lines among them (none when left out)
    bool plays = false;           // it has a frame or a call: a drive of it makes calls
};

// The parser's state from one line of a scenario to the next.
class scenario_lines {
public:
    explicit scenario_lines(std::string file) : file_(std::move(file)) {}

    // The next line of the text: true with `out` set when it holds an action; false when it holds
    // none, or when it is wrong, and then with the message in `error`.
    bool parse(std::string_view line, action& out, std::string& error);

    int line() const noexcept { return line_; }

private:
    std::string file_;
    int line_ = 0;
    bool framed_ = false;
};

// The actions of a scenario in order, from its actions or read again from its text.
class action_source {
public:
    explicit action_source(const scenario& s);

    // The next action; false at the end, and also when the text cannot be read again as it was
    // read first (then error() says why).
    bool next(action& out);
    const std::string& error() const noexcept { return error_; }

private:
    const scenario& s_;
    std::size_t index_ = 0;
    std::optional<scenario_lines> parser_; // for a text read again
    std::string error_;
};

// Either a scenario or the message for the first fault in the text.
struct parse_result {
    std::optional<scenario> parsed;
    std::string error; // "file:line:column: what was expected, found what was there"
};

parse_result parse_scenario(std::string_view text, const std::string& file);

// Looks at each action of a scenario as it is read: the message of a fault, or empty.
using action_check = std::function<std::string(const std::string& file, const action& a)>;

// The scenario in the file at `path` ("-" for standard input, named "<stdin>"): read through and
// parsed, every line (and `check` on each action) before a call is made, then kept open to be read
// again as it plays (standard input in a file of simhost's own). When it cannot be read, the error
// says so as the parser's would: "a.scn: cannot read the scenario: no such file". Its lines may
// be as many as the file holds; each is at most 1 MB.
parse_result read_scenario_file(const std::string& path, bool without_expect = false,
                                const action_check& check = {});

// What an expectation is called in messages and reports: "reverser", "panel 22".
std::string expectation_subject(const action::expectation& e);

// Empty when the scenario makes a call or a frame; otherwise the message that refuses it, since
// playing it would show nothing: "a.scn: no frames and no calls: nothing to play (an empty or
// mistyped file?)".
std::string plays_nothing(const scenario& s);

} // namespace simhost
