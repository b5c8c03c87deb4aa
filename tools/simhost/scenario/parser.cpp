/*
 * Turns scenario text into actions, one line at a time, and plays them back in order. Both
 * parse_scenario, which keeps every action, and action_source, which rereads a text or walks the
 * actions held, go through scenario_lines::parse; that builds a line_parser for the line and reads
 * its tokens against the keyword table. Lines must be fed in order from the first, because
 * scenario_lines counts them and remembers whether a frame has come. Problems travel as strings,
 * where empty means none.
 */
#include "tools/simhost/scenario/keywords.hpp"
#include "tools/simhost/scenario/scenario.hpp"
#include "tools/simhost/text/quoting.hpp"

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

// A view into the line, so it must not outlive the line's text. Columns count bytes, and a tab is
// one.
struct token {
    std::string_view text;
    int column; // 1-based
};

// The tokens of a line, into a vector each thread keeps: a recording of millions of lines is
// split without an allocation a line.
const std::vector<token>& split(std::string_view line) {
    // The next split on the same thread overwrites this vector, so the returned reference is good
    // for one line at a time.
    thread_local std::vector<token> tokens;
    tokens.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        // A carriage return counts as a blank, so lines ending in CRLF read the same.
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        // A '#' starts a comment even inside a word: "power 3#up" gives the tokens "power" and
        // "3".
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

// Levenshtein distance in a single row: after pass i, row[j] is the distance from the first i
// characters of a to the first j of b. "powr" to "power" is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The value from the previous pass, saved before it is overwritten: it is the diagonal
            // of the next column.
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Shows a token in a message: quoted, escaped and cut short.
std::string shown(std::string_view text) {
    return quoted_input(text);
}

// A leading '+' is allowed once, before a digit or a point: "+5", never "+-5" or "++5".
const char* after_plus(const char* first, const char* last) {
    if (first != last && *first == '+') {
        ++first;
        // Null means refused. A lone "+" comes back as an empty range instead, which the callers
        // refuse themselves.
        if (first != last && (*first == '+' || *first == '-')) return nullptr;
    }
    return first;
}

// The number a token holds, as the platform's conversion gives it: values too small for the type
// become what it makes of them (0 or a subnormal), values too large are refused.
enum class real_problem { none, not_a_number, out_of_range };

// from_chars judges the spelling and strtof or strtod makes the value. from_chars stops at the 'x'
// of "0x10", so that is no number here, though strtof alone would take it.
template <class Real> real_problem real_of(std::string_view text, Real& value) {
    const char* last = text.data() + text.size();
    const char* first = after_plus(text.data(), last);
    if (first == nullptr || first == last) return real_problem::not_a_number;
    double wide = 0.0;
    const auto [end, error] = std::from_chars(first, last, wide);
    // Out of range still means well spelled, so it passes on to the conversion below: "1e-400"
    // ends up as 0 rather than as an error.
    if (end != last || (error != std::errc() && error != std::errc::result_out_of_range)) {
        return real_problem::not_a_number;
    }
    // The token is a view with no terminator of its own, and strtof and strtod need one.
    const std::string copy(first, last);
    errno = 0;
    // A float is converted straight from the text, since going through a double could round twice.
    if constexpr (std::is_same_v<Real, float>) {
        value = std::strtof(copy.c_str(), nullptr);
    } else {
        value = std::strtod(copy.c_str(), nullptr);
    }
    // ERANGE may also be set for tiny values, so the infinity tells the two apart: as a float,
    // "1e39" is refused and "1e-50" is kept. A written "inf" sets no ERANGE and is accepted.
    if (errno == ERANGE && std::isinf(value)) return real_problem::out_of_range;
    return real_problem::none;
}

// One line's tokens, read against the row of its first word.
class line_parser {
public:
    line_parser(const std::string& file, int line_number, std::string_view line)
        : file_(file), line_(line_number), tokens_(split(line)) {}

    bool blank() const { return tokens_.empty(); }

    // Returns an empty string or the located problem. The line must not be blank, as the first
    // token is read unchecked, and out must be a fresh action, as omitted arguments leave its
    // fields alone.
    std::string parse(action& out) {
        const token& word = tokens_.front();
        const keyword* k = keyword_named(word.text);
        if (k == nullptr) return unknown(word);
        out.what = k->what;
        out.line = line_;
        switch (k->what) {
        case kind::expect:
            return parse_expect(out);
        case kind::state:
            return parse_state(out);
        case kind::panel:
        case kind::sound:
            return parse_array(out);
        case kind::call:
            // Must come before the arguments are read, because they are written into this call at
            // their offsets.
            out.event = call::of(k->calls);
            break;
        case kind::frame:
            break;
        }
        // This check keeps arguments[i] in range in the loop below, where argument i is token i +
        // 1.
        if (std::string problem = count_arguments(*k); !problem.empty()) return problem;
        for (std::size_t i = 0; i + 1 < tokens_.size(); ++i) {
            if (std::string problem = parse_argument(k->arguments[i], i, tokens_[i + 1], out);
                !problem.empty()) {
                return problem;
            }
        }
        return {};
    }

private:
    std::string count_arguments(const keyword& k) const {
        const std::span<const argument> args = k.arguments;
        const std::size_t given = tokens_.size() - 1;
        const auto required = static_cast<std::size_t>(
            std::count_if(args.begin(), args.end(), [](const argument& a) { return !a.optional; }));
        if (given > args.size()) {
            // The first surplus token: for "power 1 2" that is "2", at column 9.
            return at(tokens_[args.size() + 1], std::string(k.name) + " takes " +
                                                    count_of(required, args.size()) + ", found " +
                                                    std::to_string(given));
        }
        if (given < required) {
            // Names the first missing argument, which works because no row puts a required
            // argument after an optional one. "beacon 1 2" asks for the distance to the signal.
            return at_end(std::string("expected ") + args[given].meaning + " after " +
                          shown(tokens_.back().text));
        }
        return {};
    }

    // The i-th argument, into the line's call or its frame.
    std::string parse_argument(const argument& a, std::size_t i, const token& t, action& out) {
        if (a.is == argument::type::real) {
            float value = 0.0f;
            if (std::string problem = real_argument(t, a.meaning, value); !problem.empty()) {
                return problem;
            }
            // A frame has one real argument, so its position need not be looked at.
            if (out.what == kind::frame) {
                out.frame.speed = value;
            } else {
                out.event.set_at(a.offset, value);
            }
            return {};
        }
        int32_t value = 0;
        if (std::string problem = integer_of(t, a.meaning, value); !problem.empty()) return problem;
        if (value < a.least) {
            // The wording knows two bounds, 0 and 1, the ones the table uses; another bound in the
            // table needs its own words here. Arguments without a bound can't get here, as theirs
            // is the smallest int32_t.
            return expected(t, a.meaning,
                            a.least == 0 ? "integer, 0 or more" : "integer, 1 or more");
        }
        if (out.what != kind::frame) {
            out.event.set_at(a.offset, value);
        } else if (i == 0) {
            out.frame.step_ms = value;
        } else {
            // Argument 1, the speed, is a real and was handled above, so what remains is argument
            // 2, the repeat count.
            out.frame.repeat = value;
        }
        return {};
    }

    std::string parse_expect(action& out) {
        std::string choices;
        for (const handle_field& h : handle_fields)
            choices.append(h.name).append(", ");
        choices += "panel or sound";
        if (tokens_.size() < 2) return at_end("expected what to expect (" + choices + ")");
        const token& what = tokens_[1];
        action::expectation& e = out.expect;
        if (const handle_field* h = handle_field_named(what.text)) {
            e.what = action::target::handle;
            // The handle is kept as its index in handle_fields, so the lookup must return a
            // pointer into that same array; expectation_subject reads the name back by this index.
            e.handle = static_cast<std::size_t>(h - handle_fields.data());
        } else if (what.text == "panel" || what.text == "sound") {
            e.what = what.text == "panel" ? action::target::panel : action::target::sound;
        } else {
            return at(what, "expected " + choices + ", found " + shown(what.text));
        }
        const bool element = e.what != action::target::handle;
        // The count includes the word itself: "expect panel 3 1" is four tokens, and a handle with
        // its value three.
        const std::size_t wanted_tokens = element ? 4 : 3;
        const std::string usage = element ? "expect " + std::string(what.text) + " ELEMENT VALUE"
                                          : std::string("expect HANDLE VALUE");
        if (tokens_.size() > wanted_tokens) {
            return at(tokens_[wanted_tokens], "too many arguments: " + usage);
        }
        if (tokens_.size() < wanted_tokens) {
            // "expect panel" lacks its element, while "expect panel 3" lacks its value.
            return at_end(std::string(element && tokens_.size() == 2 ? "expected an element"
                                                                     : "expected a value") +
                          " after " + shown(tokens_.back().text) + ": " + usage);
        }
        if (element) {
            if (std::string problem = integer_of(tokens_[2], "an element", e.element);
                !problem.empty()) {
                return problem;
            }
            // Checked here for the sign alone; no upper limit is applied to an element.
            if (e.element < 0) return expected(tokens_[2], "an element", "integer, 0 or more");
        }
        // Both forms end with the value, and the count is exact by now, so the last token is the
        // right one.
        return integer_of(tokens_.back(), "a value", e.wanted);
    }

    std::string parse_state(action& out) {
        constexpr const char* usage = "state FIELD VALUE";
        if (tokens_.size() < 2) {
            return at_end("expected a field of the vehicle state (" + settable_state_names(" or ") +
                          ")");
        }
        const token& what = tokens_[1];
        const state_field* field = state_field_named(what.text);
        // The speed is a known field but is refused here: a frame line carries it as its second
        // argument.
        if (field == nullptr || field->id == state_id::speed) {
            return at(what,
                      "expected " + settable_state_names(" or ") + ", found " + shown(what.text));
        }
        out.state.what = field->id;
        if (tokens_.size() > 3) return at(tokens_[3], std::string("too many arguments: ") + usage);
        if (tokens_.size() < 3) {
            return at_end("expected a value after " + shown(what.text) + ": " + usage);
        }
        return state_value(tokens_[2], *field, out.state.value);
    }

    // Each type of field ends up in one double, which holds any int32_t or float exactly. The
    // field's type still decides what is accepted and how it is rounded.
    std::string state_value(const token& value, const state_field& field, double& out) const {
        switch (field.type) {
        case state_field::holds::int32: {
            int32_t time = 0;
            std::string problem = integer_of(value, "a time in milliseconds", time);
            out = time;
            return problem;
        }
        case state_field::holds::real64:
            // Reads at full double precision, which real_argument, made for floats, would lose.
            switch (real_of(value.text, out)) {
            case real_problem::none:
                return {};
            case real_problem::not_a_number:
                return expected(value, "a location", "number");
            case real_problem::out_of_range:
                return at(value, "expected a location, found " + shown(value.text) +
                                     ": out of range for a 64-bit real");
            }
            return {};
        case state_field::holds::real32:
            break;
        }
        // Read as a float first, so the double carries the value rounded to 32 bits, as the field
        // holds it.
        float reading = 0.0f;
        std::string problem = real_argument(value, "a reading", reading);
        out = static_cast<double>(reading);
        return problem;
    }

    // `panel null|given` and `sound null|given`.
    std::string parse_array(action& out) {
        const std::string name(tokens_[0].text);
        if (tokens_.size() != 2 || (tokens_[1].text != "null" && tokens_[1].text != "given")) {
            const token& where = tokens_.size() > 1 ? tokens_[1] : tokens_[0];
            // Surplus tokens are reported before a wrong word: "panel off null" complains of the
            // third token, "panel off" of "off" at column 7.
            if (tokens_.size() > 2) {
                return at(tokens_[2], "too many arguments: " + name + " null|given");
            }
            return tokens_.size() == 1
                       ? at_end("expected null or given after \"" + name + "\"")
                       : at(where, "expected null or given, found " + shown(where.text));
        }
        out.given = tokens_[1].text == "given";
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

    // Leaves value untouched when it returns a problem.
    std::string integer_of(const token& t, const char* meaning, int32_t& value) const {
        // Reading into 64 bits lets a number that is merely too large get a message with the
        // limits: "3000000000" fits here but not in an int32_t. "3.5" stops at the point and is
        // reported as no integer.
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
        for (const keyword& k : keywords())
            longest = std::max(longest, k.name.size());
        // Loses no suggestion: a word over 13 characters is at least 4 edits from the longest
        // name, of 10, and the limit below allows 3 for that length. Keep the 3 in step with that
        // limit.
        if (t.text.size() > longest + 3) return at(t, message);
        std::string_view nearest;
        std::size_t best = std::numeric_limits<std::size_t>::max();
        for (const keyword& k : keywords()) {
            const std::size_t d = edit_distance(t.text, k.name);
            // Strictly less, so the earlier row wins a tie.
            if (d < best) {
                best = d;
                nearest = k.name;
            }
        }
        // Names of up to 8 characters allow 2 edits, and those of 9 or 10 allow 3.
        if (best <= std::max<std::size_t>(2, nearest.size() / 3)) {
            message += "; did you mean \"" + std::string(nearest) + "\"?";
        }
        return at(t, message);
    }

    std::string expected(const token& t, const char* meaning, const char* type) const {
        return at(t,
                  std::string("expected ") + meaning + " (" + type + "), found " + shown(t.text));
    }

    static std::string count_of(std::size_t required, std::size_t most) {
        const auto plural = [](std::size_t n) {
            return std::to_string(n) + (n == 1 ? " argument" : " arguments");
        };
        if (required == most) return plural(most);
        // The minimum goes unsaid: in the rows where the two numbers differ, no argument is
        // required.
        return "at most " + plural(most);
    }

    std::string at(const token& t, const std::string& message) const {
        return file_ + ":" + std::to_string(line_) + ":" + std::to_string(t.column) + ": " +
               message;
    }

    // Points just past the last token, where the missing one belongs: column 6 for a bare "power".
    // A trailing comment doesn't move it.
    std::string at_end(const std::string& message) const {
        const token& last = tokens_.back();
        const int column = last.column + static_cast<int>(last.text.size());
        return file_ + ":" + std::to_string(line_) + ":" + std::to_string(column) + ": " + message;
    }

    const std::string& file_;
    int line_;
    // Refers to the thread's shared vector, so a second line_parser on the same thread would
    // change the tokens of this one.
    const std::vector<token>& tokens_;
};

// The text of a line without its comment and the blanks around it.
std::string code_of(std::string_view line) {
    // The line must hold at least one token; otherwise first is npos and substr throws. "  power 3
    // # up" gives "power 3".
    const std::string_view code = line.substr(0, line.find('#'));
    const std::size_t first = code.find_first_not_of(" \t\r");
    return std::string(code.substr(first, code.find_last_not_of(" \t\r") + 1 - first));
}

} // namespace

// Returns a message, or nothing when there is something to play. Settings and expectations alone
// don't count, since they make no call.
std::string plays_nothing(const scenario& s) {
    if (s.plays) return {};
    for (const action& a : s.actions) {
        if (a.what == action::kind::call || a.what == action::kind::frame) return {};
    }
    return s.file + ": no frames and no calls: nothing to play (an empty or mistyped file?)";
}

// Names what an expectation looks at, such as "panel 3" for element 3.
std::string expectation_subject(const action::expectation& e) {
    switch (e.what) {
    case action::target::handle:
        return std::string(handle_fields[e.handle].name);
    case action::target::panel:
        return "panel " + std::to_string(e.element);
    case action::target::sound:
        break;
    }
    return "sound " + std::to_string(e.element);
}

// False means either a line without code or a fault, and error tells which. A blank line leaves
// error as it was, so the caller must pass it in empty.
bool scenario_lines::parse(std::string_view line, action& out, std::string& error) {
    // Blank and comment lines count too, so that reported numbers match the file.
    ++line_;
    // A byte-order mark, as some editors write at the start of a UTF-8 file, is not text.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    // Columns of the first line are then counted from after the mark.
    if (line_ == 1 && line.substr(0, byte_order_mark.size()) == byte_order_mark) {
        line.remove_prefix(byte_order_mark.size());
    }
    line_parser parser(file_, line_, line);
    if (parser.blank()) return false;
    // Clears what a caller's reused action held from the line before.
    out = action{};
    if (error = parser.parse(out); !error.empty()) return false;
    if (out.what == action::kind::expect && !framed_) {
        error = file_ + ":" + std::to_string(line_) +
                ":1: an expectation needs a frame before it to look at";
        return false;
    }
    // Stays set for the rest of the file: one frame is enough for every expectation after it.
    framed_ = framed_ || out.what == action::kind::frame;
    out.text = code_of(line);
    return true;
}

// Stops at the first fault and returns its message, leaving result.parsed unset.
parse_result parse_scenario(std::string_view text, const std::string& file) {
    parse_result result;
    scenario parsed;
    parsed.file = file;
    scenario_lines lines(file);
    std::size_t start = 0;
    // With <=, an empty text still has one line, and a text ending in a newline has an empty last
    // one: "frame\n" counts 2.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        action a;
        if (lines.parse(line, a, result.error)) {
            if (a.what == action::kind::expect) ++parsed.expectations;
            parsed.actions.push_back(std::move(a));
        } else if (!result.error.empty()) {
            return result;
        }
    }
    parsed.lines = static_cast<std::size_t>(lines.line());
    result.parsed = std::move(parsed);
    return result;
}

// A text is rewound and given a new parser, so line numbers and the need for a frame start over.
// If rewinding fails there is no parser, and next returns false at once.
action_source::action_source(const scenario& s) : s_(s) {
    if (!s.text) return;
    if (!s.text->rewind(error_)) {
        error_ = s.file + ": cannot read the scenario again: " + error_;
        return;
    }
    parser_.emplace(s.file);
}

// False means the end or a fault; error_ tells them apart. Expectations are skipped here when the
// scenario is to be played without them.
bool action_source::next(action& out) {
    if (!s_.text) {
        while (index_ < s_.actions.size()) {
            out = s_.actions[index_++];
            if (!s_.without_expect || out.what != action::kind::expect) return true;
        }
        return false;
    }
    std::string_view line;
    // A blank line leaves error_ empty and the loop goes on; a fault in parsing or reading fills
    // it and ends the loop.
    while (parser_ && error_.empty() && s_.text->next(line, error_)) {
        if (parser_->parse(line, out, error_)) {
            if (!s_.without_expect || out.what != action::kind::expect) return true;
        }
    }
    // The text read first was sound: a fault now is a file changed under the drive.
    if (parser_ && !error_.empty()) {
        error_ = s_.file + ": cannot read the scenario again: " + error_;
        // Without a parser, later calls return false and don't put the prefix on the message
        // again.
        parser_.reset();
    }
    return false;
}

} // namespace simhost
