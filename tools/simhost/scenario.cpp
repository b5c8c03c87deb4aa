/*
 * Turns scenario text into a list of actions, or into a message for the first fault it meets.
 * parse_scenario cuts the text into lines and gives each one to a new line_parser, which splits it
 * into tokens, looks the first up in the event table and either stores the arguments through that
 * event's setter or goes to a method for the four events whose lines have a grammar of their own.
 * Inside the parser an empty string means success and any other string is the finished message, so
 * a problem is handed up unchanged. Tokens are views into the caller's text; an action keeps its
 * own copy of its line.
 */
#include "tools/simhost/scenario.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace simhost {

namespace {

using kind = action::kind;

// What each argument of an event is, for parsing and for messages.
enum class arg { integer, real, optional_integer, optional_real };

// The meaning is a noun phrase with its article, because messages build on it: "expected a brake
// notch after ...".
struct argument_spec {
    arg type;
    const char* meaning;
};

// Where a parsed argument goes.
using setter = void (*)(action&, std::size_t index, int32_t integer, float real);

// Arguments are matched by position, with optional ones last. The setter runs once for each
// argument the line gives, with the argument's index and its value in either the integer or the
// real parameter; the other one is 0. An argument left out causes no call, so the action keeps its
// default.
struct event_spec {
    std::string_view name;
    kind what;
    std::vector<argument_spec> args;
    setter store;
};

void store_value(action& a, std::size_t, int32_t integer, float) {
    a.value = integer;
}

// The pointers stand in the same order as the arguments of "spec" in the event table, so both must
// change together. The index stays within 0 to 4 because parse refuses a line with more arguments
// than the table lists.
void store_spec(action& a, std::size_t index, int32_t integer, float) {
    int32_t* fields[] = {&a.spec.brake_notches, &a.spec.power_notches, &a.spec.ats_notch,
                         &a.spec.b67_notch, &a.spec.cars};
    *fields[index] = integer;
}

// The distance is the one real of the four, so index 2 reads the real parameter and the others the
// integer. A change of the argument order in the table must be made here too.
void store_beacon(action& a, std::size_t index, int32_t integer, float real) {
    switch (index) {
    case 0:
        a.beacon.type = integer;
        break;
    case 1:
        a.beacon.signal = integer;
        break;
    case 2:
        a.beacon.distance = real;
        break;
    default:
        a.beacon.optional = integer;
        break;
    }
}

// For "frame 20" only index 0 is stored: the speed stays empty and the repeat count stays 1.
void store_frame(action& a, std::size_t index, int32_t integer, float real) {
    switch (index) {
    case 0:
        a.frame.step_ms = integer;
        break;
    case 1:
        a.frame.speed = real;
        break;
    default:
        a.frame.repeat = integer;
        break;
    }
}

// For events without listed arguments, so that each table entry has a setter that can be called.
void store_nothing(action&, std::size_t, int32_t, float) {}

// The table is built on the first call and shared afterwards. Its order matters in one place: when
// two names are equally near a misspelt word, unknown suggests the earlier one.
const std::vector<event_spec>& events() {
    static const std::vector<event_spec> table = {
        {"spec",
         kind::spec,
         {{arg::integer, "the number of brake notches"},
          {arg::integer, "the number of power notches"},
          {arg::integer, "the ATS notch"},
          {arg::integer, "the B67 notch"},
          {arg::integer, "the number of cars"}},
         store_spec},
        {"initialize", kind::initialize, {{arg::optional_integer, "the brake mode"}}, store_value},
        {"load", kind::load, {}, store_nothing},
        {"dispose", kind::dispose, {}, store_nothing},
        {"power", kind::power, {{arg::integer, "a power notch"}}, store_value},
        {"brake", kind::brake, {{arg::integer, "a brake notch"}}, store_value},
        {"reverser", kind::reverser, {{arg::integer, "a reverser position"}}, store_value},
        {"key_down", kind::key_down, {{arg::integer, "a key code"}}, store_value},
        {"key_up", kind::key_up, {{arg::integer, "a key code"}}, store_value},
        {"horn", kind::horn, {{arg::integer, "a horn number"}}, store_value},
        {"door_open", kind::door_open, {}, store_nothing},
        {"door_close", kind::door_close, {}, store_nothing},
        {"version", kind::version, {}, store_nothing},
        {"signal", kind::signal, {{arg::integer, "a signal aspect"}}, store_value},
        {"beacon",
         kind::beacon,
         {{arg::integer, "the beacon type"},
          {arg::integer, "the signal aspect"},
          {arg::real, "the distance to the signal"},
          {arg::integer, "the beacon's optional value"}},
         store_beacon},
        {"frame",
         kind::frame,
         {{arg::optional_integer, "a time step in milliseconds"},
          {arg::optional_real, "a speed"},
          {arg::optional_integer, "a repeat count"}},
         store_frame},
        // Their arguments depend on the first one.
        {"expect", kind::expect, {}, store_nothing},
        {"state", kind::state, {}, store_nothing},
        {"panel", kind::panel, {}, store_nothing},
        {"sound", kind::sound, {}, store_nothing},
    };
    return table;
}

// Read in both directions, by field_name and field_named, and by parse_state. The messages in
// parse_state spell the names out again, so a new field has to be added there as well.
constexpr std::array<std::pair<std::string_view, action::field>, 8> fields = {{
    {"time", action::field::time},
    {"location", action::field::location},
    {"bc_pressure", action::field::bc_pressure},
    {"mr_pressure", action::field::mr_pressure},
    {"er_pressure", action::field::er_pressure},
    {"bp_pressure", action::field::bp_pressure},
    {"sap_pressure", action::field::sap_pressure},
    {"current", action::field::current},
}};

// The text is a view into the line, so a token must not outlive the scenario text. The column
// counts bytes, not characters.
struct token {
    std::string_view text;
    int column; // 1-based
};

// Carriage return counts as a blank, which lets files with CRLF line ends parse like others. A '#'
// ends the line even when it touches a token: "brake 5#hard" gives "brake" at column 1 and "5" at
// column 7. A line of blanks or only a comment gives no tokens.
std::vector<token> split(std::string_view line) {
    std::vector<token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        if (line[i] == '#') break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               line[i] != '#') {
            ++i;
        }
        tokens.push_back({line.substr(start, i - start), static_cast<int>(start + 1)});
    }
    return tokens;
}

// Counts the fewest insertions, deletions and replacements that turn one word into the other,
// keeping a single row of the usual table. From "ab" to "b" the row goes from 0 1 to 1 1 and then
// 2 1, so the distance is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The cell is about to be overwritten, but its old value is the diagonal neighbour of
            // the next column, so it is saved first.
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Shows a token in a message: quoted, with control and non-ASCII bytes escaped, and cut short.
std::string shown(std::string_view text) {
    std::string out = "\"";
    const std::size_t limit = 40;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        // Without the unsigned type, bytes from 0x80 up could be negative, which would break both
        // the comparison and the index into the hex digits. Byte 0xC3 comes out as \xc3.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    // The limit counts bytes of the token, not of the output, where an escaped byte takes four
    // characters.
    if (text.size() > limit) out += "...";
    return out + "\"";
}

// A leading '+' is allowed once, before a digit or a point: "+5", never "+-5" or "++5".
const char* after_plus(const char* first, const char* last) {
    if (first != last && *first == '+') {
        ++first;
        if (first != last && (*first == '+' || *first == '-')) return nullptr;
    }
    return first;
}

// The number a token holds, as the platform's conversion gives it: values too small for the type
// become what it makes of them (0 or a subnormal), values too large are refused.
enum class real_problem { none, not_a_number, out_of_range };

// Checks the form with std::from_chars and takes the value from strtof or strtod. The first check
// matters because the C functions also skip leading blanks, read hexadecimal and stop quietly at
// trailing text: "0x10" and "5km" are refused since from_chars stops before the end.
template <class Real> real_problem real_of(std::string_view text, Real& value) {
    const char* last = text.data() + text.size();
    const char* first = after_plus(text.data(), last);
    if (first == nullptr || first == last) return real_problem::not_a_number;
    double wide = 0.0;
    const auto [end, error] = std::from_chars(first, last, wide);
    // A range error is let through because the form is still right, and the conversion below
    // decides: "1e-400" becomes 0 and is accepted, while "1e400" overflows and is refused.
    if (end != last || (error != std::errc() && error != std::errc::result_out_of_range)) {
        return real_problem::not_a_number;
    }
    // The C functions need a terminating null, which a view into the line does not have.
    const std::string copy(first, last);
    errno = 0;
    // A float is converted straight from the text, since going through the double would round
    // twice.
    if constexpr (std::is_same_v<Real, float>) {
        value = std::strtof(copy.c_str(), nullptr);
    } else {
        value = std::strtod(copy.c_str(), nullptr);
    }
    // Both conditions are needed. Underflow may also set ERANGE but gives a finite value, and a
    // written "inf" gives infinity without ERANGE, so both of those are accepted.
    if (errno == ERANGE && std::isinf(value)) return real_problem::out_of_range;
    return real_problem::none;
}

// Parses one line. It holds a reference to the file name and views into the line, so both must
// outlive it.
class line_parser {
public:
    line_parser(const std::string& file, int line_number, std::string_view line)
        : file_(file), line_(line_number), tokens_(split(line)) {}

    bool blank() const { return tokens_.empty(); }

    // Fills the action and returns an empty string, or returns a message, in which case the action
    // may be partly filled and must not be used. Call it only when blank() is false, as it reads
    // the first token unchecked.
    std::string parse(action& out) {
        const token& keyword = tokens_.front();
        const auto found = std::find_if(events().begin(), events().end(), [&](const event_spec& e) {
            return e.name == keyword.text;
        });
        if (found == events().end()) return unknown(keyword);
        out.what = found->what;
        out.line = line_;
        // These four leave before the general path, because their empty argument lists in the
        // table would make it refuse everything after the keyword.
        if (found->what == kind::expect) return parse_expect(out);
        if (found->what == kind::state) return parse_state(out);
        if (found->what == kind::panel || found->what == kind::sound) return parse_array(out);

        const std::vector<argument_spec>& args = found->args;
        const std::size_t given = tokens_.size() - 1;
        const std::size_t required = static_cast<std::size_t>(
            std::count_if(args.begin(), args.end(), [](const argument_spec& a) {
                return a.type == arg::integer || a.type == arg::real;
            }));
        // The message points at the first argument too many. For "power 3 4" the table lists one,
        // so it points at the "4" and says that power takes 1 argument, found 2.
        if (given > args.size()) {
            return at(tokens_[args.size() + 1], std::string(keyword.text) + " takes " +
                                                    count_of(required, args.size()) + ", found " +
                                                    std::to_string(given));
        }
        // As required arguments come before optional ones, the number given is also the index of
        // the first one missing.
        if (given < required) {
            return at_end(std::string("expected ") + args[given].meaning + " after " +
                          shown(tokens_.back().text));
        }

        for (std::size_t i = 0; i < given; ++i) {
            const token& t = tokens_[i + 1];
            const argument_spec& a = args[i];
            if (a.type == arg::real || a.type == arg::optional_real) {
                float value = 0.0f;
                if (std::string problem = real_argument(t, a.meaning, value); !problem.empty()) {
                    return problem;
                }
                found->store(out, i, 0, value);
                continue;
            }
            int32_t value = 0;
            if (std::string problem = integer_of(t, a.meaning, value); !problem.empty()) {
                return problem;
            }
            // The limits apply to frame only: time may stand still but not run backwards through a
            // step, and a frame line stands for at least one frame. A speed has no such limit.
            if (out.what == kind::frame && i == 0 && value < 0) {
                return expected(t, a.meaning, "integer, 0 or more");
            }
            if (out.what == kind::frame && i == 2 && value < 1) {
                return expected(t, a.meaning, "integer, 1 or more");
            }
            found->store(out, i, value, 0.0f);
        }
        return {};
    }

private:
    std::string parse_expect(action& out) {
        static constexpr std::array<std::pair<std::string_view, action::target>, 6> targets = {{
            {"brake", action::target::brake},
            {"power", action::target::power},
            {"reverser", action::target::reverser},
            {"const_speed", action::target::const_speed},
            {"panel", action::target::panel},
            {"sound", action::target::sound},
        }};
        constexpr const char* choices = "brake, power, reverser, const_speed, panel or sound";
        if (tokens_.size() < 2)
            return at_end(std::string("expected what to expect (") + choices + ")");
        const token& what = tokens_[1];
        const auto found = std::find_if(targets.begin(), targets.end(),
                                        [&](const auto& t) { return t.first == what.text; });
        if (found == targets.end()) {
            return at(what, std::string("expected ") + choices + ", found " + shown(what.text));
        }
        out.expect.what = found->second;
        const bool element =
            out.expect.what == action::target::panel || out.expect.what == action::target::sound;
        // The count includes the keyword: "expect panel 3 1" has four tokens, "expect brake 2" has
        // three.
        const std::size_t wanted_tokens = element ? 4 : 3;
        const std::string usage = element ? "expect " + std::string(what.text) + " ELEMENT VALUE"
                                          : std::string("expect HANDLE VALUE");
        if (tokens_.size() > wanted_tokens) {
            return at(tokens_[wanted_tokens], "too many arguments: " + usage);
        }
        // With "expect panel" the element is the next thing missing; with "expect panel 3" or
        // "expect brake" it is the value.
        if (tokens_.size() < wanted_tokens) {
            return at_end(std::string(element && tokens_.size() == 2 ? "expected an element"
                                                                     : "expected a value") +
                          " after " + shown(tokens_.back().text) + ": " + usage);
        }
        if (element) {
            if (std::string problem = integer_of(tokens_[2], "an element", out.expect.element);
                !problem.empty()) {
                return problem;
            }
            if (out.expect.element < 0) {
                return expected(tokens_[2], "an element", "integer, 0 or more");
            }
        }
        // The token count has been checked, so the last token is the value in both forms.
        return integer_of(tokens_.back(), "a value", out.expect.wanted);
    }

    // Reads each field at the precision of its own type, then keeps it in the one double of the
    // setting. A double holds any int32 or float exactly, so nothing is lost by that.
    std::string parse_state(action& out) {
        constexpr const char* usage = "state FIELD VALUE";
        if (tokens_.size() < 2) {
            return at_end("expected a field of the vehicle state (time, location, bc_pressure, "
                          "mr_pressure, er_pressure, bp_pressure, sap_pressure or current)");
        }
        const token& what = tokens_[1];
        const auto found = std::find_if(fields.begin(), fields.end(),
                                        [&](const auto& f) { return f.first == what.text; });
        if (found == fields.end()) {
            return at(what, "expected time, location, bc_pressure, mr_pressure, er_pressure, "
                            "bp_pressure, sap_pressure or current, found " +
                                shown(what.text));
        }
        out.state.what = found->second;
        if (tokens_.size() > 3) return at(tokens_[3], std::string("too many arguments: ") + usage);
        if (tokens_.size() < 3) {
            return at_end("expected a value after " + shown(what.text) + ": " + usage);
        }
        const token& value = tokens_[2];
        switch (out.state.what) {
        case action::field::time: {
            int32_t time = 0;
            if (std::string problem = integer_of(value, "a time in milliseconds", time);
                !problem.empty()) {
                return problem;
            }
            out.state.value = time;
            return {};
        }
        case action::field::location: {
            double location = 0.0;
            switch (real_of(value.text, location)) {
            case real_problem::none:
                out.state.value = location;
                return {};
            case real_problem::not_a_number:
                return expected(value, "a location", "number");
            case real_problem::out_of_range:
                return at(value, "expected a location, found " + shown(value.text) +
                                     ": out of range for a 64-bit real");
            }
            // The cases above all return; this keeps control from running on into the default
            // case, which would read the value as a float.
            return {};
        }
        default: {
            float reading = 0.0f;
            if (std::string problem = real_argument(value, "a reading", reading);
                !problem.empty()) {
                return problem;
            }
            out.state.value = static_cast<double>(reading);
            return {};
        }
        }
    }

    // `panel null|given` and `sound null|given`.
    std::string parse_array(action& out) {
        const std::string name(tokens_[0].text);
        // Exactly one word may follow. With more than two tokens the third is reported, even if
        // the second is wrong too. On success only the flag of the named array is set, and the
        // other keeps its default.
        if (tokens_.size() != 2 || (tokens_[1].text != "null" && tokens_[1].text != "given")) {
            const token& where = tokens_.size() > 1 ? tokens_[1] : tokens_[0];
            if (tokens_.size() > 2) {
                return at(tokens_[2], "too many arguments: " + name + " null|given");
            }
            return tokens_.size() == 1
                       ? at_end("expected null or given after \"" + name + "\"")
                       : at(where, "expected null or given, found " + shown(where.text));
        }
        (out.what == kind::panel ? out.panel_given : out.sound_given) = tokens_[1].text == "given";
        return {};
    }

    std::string real_argument(const token& t, const char* meaning, float& value) const {
        switch (real_of(t.text, value)) {
        case real_problem::none:
            return {};
        case real_problem::not_a_number:
            return expected(t, meaning, "number");
        case real_problem::out_of_range:
            return at(t, std::string("expected ") + meaning + ", found " + shown(t.text) +
                             ": out of range for a 32-bit real");
        }
        return {};
    }

    // Reads into 64 bits first, so that a number too large for an int32 can be told from something
    // that is no integer. "3000000000" gets the message with the range, "3.5" and "3000000000x"
    // the one that asks for an integer. The value is written only on success.
    std::string integer_of(const token& t, const char* meaning, int32_t& value) const {
        int64_t wide = 0;
        const char* last = t.text.data() + t.text.size();
        const char* first = after_plus(t.text.data(), last);
        if (first == nullptr) return expected(t, meaning, "integer");
        const auto [end, error] = std::from_chars(first, last, wide);
        if (error == std::errc::result_out_of_range ||
            (error == std::errc() && end == last &&
             (wide < std::numeric_limits<int32_t>::min() ||
              wide > std::numeric_limits<int32_t>::max()))) {
            return at(t, std::string("expected ") + meaning +
                             " (integer from -2147483648 to 2147483647), found " + shown(t.text));
        }
        // Catches trailing text and a token that was only "+".
        if (error != std::errc() || end != last || first == last) {
            return expected(t, meaning, "integer");
        }
        value = static_cast<int32_t>(wide);
        return {};
    }

    std::string unknown(const token& t) const {
        std::string message = "unknown event " + shown(t.text);
        // A word much longer than every event name is near none of them: no need to measure.
        std::size_t longest = 0;
        for (const event_spec& e : events())
            longest = std::max(longest, e.name.size());
        // Besides saving work, this bounds the cost for a very long token. The longest names have
        // 10 letters, so words over 13 bytes get no suggestion.
        if (t.text.size() > longest + 3) return at(t, message);
        std::string_view nearest;
        std::size_t best = std::numeric_limits<std::size_t>::max();
        for (const event_spec& e : events()) {
            const std::size_t d = edit_distance(t.text, e.name);
            if (d < best) {
                best = d;
                nearest = e.name;
            }
        }
        // Allows two edits for short names and a third of the length for longer ones: "brak" is 1
        // away from "brake" and gets the suggestion, while a 10-letter name allows 3.
        if (best <= std::max<std::size_t>(2, nearest.size() / 3)) {
            message += "; did you mean \"" + std::string(nearest) + "\"?";
        }
        return at(t, message);
    }

    std::string expected(const token& t, const char* meaning, const char* type) const {
        return at(t,
                  std::string("expected ") + meaning + " (" + type + "), found " + shown(t.text));
    }

    // Equal counts mean that nothing is optional, giving "5 arguments" for spec; frame, with 0
    // required of 3, gives "at most 3 arguments".
    static std::string count_of(std::size_t required, std::size_t most) {
        const auto plural = [](std::size_t n) {
            return std::to_string(n) + (n == 1 ? " argument" : " arguments");
        };
        if (required == most) return plural(most);
        return "at most " + plural(most);
    }

    std::string at(const token& t, const std::string& message) const {
        return file_ + ":" + std::to_string(line_) + ":" + std::to_string(t.column) + ": " +
               message;
    }

    // Points just past the last token, where the missing word belongs: for "power" at column 1
    // that is column 6.
    std::string at_end(const std::string& message) const {
        const token& last = tokens_.back();
        const int column = last.column + static_cast<int>(last.text.size());
        return file_ + ":" + std::to_string(line_) + ":" + std::to_string(column) + ": " + message;
    }

    const std::string& file_;
    int line_;
    std::vector<token> tokens_;
};

} // namespace

// A value outside the table gives "?", so the result can always be printed.
std::string_view field_name(action::field f) {
    for (const auto& [name, value] : fields) {
        if (value == f) return name;
    }
    return "?";
}

std::optional<action::field> field_named(std::string_view name) {
    for (const auto& [known, value] : fields) {
        if (known == name) return value;
    }
    return std::nullopt;
}

// Stops at the first fault, leaving the scenario empty and the error set; otherwise the error is
// empty. Text without events is valid and gives a scenario without actions.
parse_result parse_scenario(std::string_view text, const std::string& file) {
    // A byte-order mark, as some editors write at the start of a UTF-8 file, is not text.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    // Left in place, the mark would become part of the first word and shift the columns of the
    // first line.
    if (text.substr(0, byte_order_mark.size()) == byte_order_mark) {
        text.remove_prefix(byte_order_mark.size());
    }
    parse_result result;
    scenario parsed;
    parsed.file = file;
    bool framed = false;
    int line_number = 0;
    std::size_t start = 0;
    // The comparison includes the end, so text after the last newline is read as a line. After a
    // final newline that line is empty and is skipped as blank. The last pass sets start beyond
    // the size, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        ++line_number;
        start = end + 1;

        line_parser parser(file, line_number, line);
        if (parser.blank()) continue;
        action a;
        if (std::string error = parser.parse(a); !error.empty()) {
            result.error = error;
            return result;
        }
        // Once a frame line has been seen this holds for the rest of the file; no later event
        // resets it.
        if (a.what == action::kind::expect && !framed) {
            result.error = file + ":" + std::to_string(line_number) +
                           ":1: an expectation needs a frame before it to look at";
            return result;
        }
        framed = framed || a.what == action::kind::frame;
        // The line is known to hold a token, so a non-blank character stands before any '#' and
        // both searches succeed. "  power 3  # up" is kept as "power 3".
        const std::string_view code = line.substr(0, line.find('#'));
        const std::size_t first = code.find_first_not_of(" \t\r");
        a.text = std::string(code.substr(first, code.find_last_not_of(" \t\r") + 1 - first));
        parsed.actions.push_back(std::move(a));
    }
    result.parsed = std::move(parsed);
    return result;
}

} // namespace simhost
