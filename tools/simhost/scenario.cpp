#include "tools/simhost/scenario.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace simhost {

namespace {

using kind = action::kind;

// What each argument of an event is, for parsing and for messages.
enum class arg { integer, real, optional_integer, optional_real };

struct argument_spec {
    arg type;
    const char* meaning;
};

struct event_spec {
    std::string_view name;
    kind what;
    std::vector<argument_spec> args;
};

const std::vector<event_spec>& events() {
    static const std::vector<event_spec> table = {
        {"spec",
         kind::spec,
         {{arg::integer, "the number of brake notches"},
          {arg::integer, "the number of power notches"},
          {arg::integer, "the ATS notch"},
          {arg::integer, "the B67 notch"},
          {arg::integer, "the number of cars"}}},
        {"initialize", kind::initialize, {{arg::optional_integer, "the brake mode"}}},
        {"load", kind::load, {}},
        {"dispose", kind::dispose, {}},
        {"power", kind::power, {{arg::integer, "a power notch"}}},
        {"brake", kind::brake, {{arg::integer, "a brake notch"}}},
        {"reverser", kind::reverser, {{arg::integer, "a reverser position"}}},
        {"key_down", kind::key_down, {{arg::integer, "a key code"}}},
        {"key_up", kind::key_up, {{arg::integer, "a key code"}}},
        {"horn", kind::horn, {{arg::integer, "a horn number"}}},
        {"door_open", kind::door_open, {}},
        {"door_close", kind::door_close, {}},
        {"signal", kind::signal, {{arg::integer, "a signal aspect"}}},
        {"beacon",
         kind::beacon,
         {{arg::integer, "the beacon type"},
          {arg::integer, "the signal aspect"},
          {arg::real, "the distance to the signal"},
          {arg::integer, "the beacon's optional value"}}},
        {"frame",
         kind::frame,
         {{arg::optional_integer, "a time step in milliseconds"},
          {arg::optional_real, "a speed"},
          {arg::optional_integer, "a repeat count"}}},
        {"expect", kind::expect, {}}, // its arguments depend on what it looks at
    };
    return table;
}

struct token {
    std::string_view text;
    int column; // 1-based
};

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

std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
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
    if (text.size() > limit) out += "...";
    return out + "\"";
}

class line_parser {
public:
    line_parser(const std::string& file, int line_number, std::string_view line)
        : file_(file), line_(line_number), tokens_(split(line)) {}

    bool blank() const { return tokens_.empty(); }

    std::string parse(action& out) {
        const token& keyword = tokens_.front();
        const auto found = std::find_if(events().begin(), events().end(), [&](const event_spec& e) {
            return e.name == keyword.text;
        });
        if (found == events().end()) return unknown(keyword);
        out.what = found->what;
        out.line = line_;
        if (found->what == kind::expect) return parse_expect(out);

        const std::vector<argument_spec>& args = found->args;
        const std::size_t given = tokens_.size() - 1;
        const std::size_t required = static_cast<std::size_t>(
            std::count_if(args.begin(), args.end(), [](const argument_spec& a) {
                return a.type == arg::integer || a.type == arg::real;
            }));
        if (given > args.size()) {
            return at(tokens_[args.size() + 1], std::string(keyword.text) + " takes " +
                                                    count_of(required, args.size()) + ", found " +
                                                    std::to_string(given));
        }
        if (given < required) {
            return at_end(std::string("expected ") + args[given].meaning + " after " +
                          shown(tokens_.back().text));
        }

        for (std::size_t i = 0; i < given; ++i) {
            const token& t = tokens_[i + 1];
            const argument_spec& a = args[i];
            if (a.type == arg::real || a.type == arg::optional_real) {
                float value = 0.0f;
                if (!real_of(t.text, value)) return expected(t, a.meaning, "number");
                if (out.what == kind::frame) {
                    out.speed = value;
                } else {
                    out.real = value;
                }
                continue;
            }
            int32_t value = 0;
            if (std::string problem = integer_of(t, a.meaning, value); !problem.empty()) {
                return problem;
            }
            if (out.what == kind::frame) {
                if (i == 0) {
                    if (value < 0) return expected(t, a.meaning, "integer, 0 or more");
                    out.step_ms = value;
                } else {
                    if (value < 1) return expected(t, a.meaning, "integer, 1 or more");
                    out.repeat = value;
                }
            } else {
                out.ints[i] = value;
            }
        }
        return {};
    }

private:
    std::string parse_expect(action& out) {
        static constexpr std::array<std::pair<std::string_view, action::target>, 5> targets = {{
            {"brake", action::target::brake},
            {"power", action::target::power},
            {"reverser", action::target::reverser},
            {"const_speed", action::target::const_speed},
            {"panel", action::target::panel},
        }};
        if (tokens_.size() < 2) {
            return at_end("expected what to expect (brake, power, reverser, const_speed or panel)");
        }
        const token& what = tokens_[1];
        const auto found = std::find_if(targets.begin(), targets.end(),
                                        [&](const auto& t) { return t.first == what.text; });
        if (found == targets.end()) {
            return at(what, "expected brake, power, reverser, const_speed or panel, found " +
                                shown(what.text));
        }
        out.expected = found->second;
        const bool panel = out.expected == action::target::panel;
        const std::size_t wanted_tokens = panel ? 4 : 3;
        const char* usage = panel ? "expect panel ELEMENT VALUE" : "expect HANDLE VALUE";
        if (tokens_.size() > wanted_tokens) {
            return at(tokens_[wanted_tokens], std::string("too many arguments: ") + usage);
        }
        if (tokens_.size() < wanted_tokens) {
            return at_end(std::string(panel && tokens_.size() == 2 ? "expected a panel element"
                                                                   : "expected a value") +
                          " after " + shown(tokens_.back().text) + ": " + usage);
        }
        if (panel) {
            if (std::string problem = integer_of(tokens_[2], "a panel element", out.element);
                !problem.empty()) {
                return problem;
            }
            if (out.element < 0 || out.element > 255) {
                return expected(tokens_[2], "a panel element", "integer from 0 to 255");
            }
        }
        return integer_of(tokens_.back(), "a value", out.wanted);
    }

    std::string integer_of(const token& t, const char* meaning, int32_t& value) const {
        int64_t wide = 0;
        const char* first = t.text.data();
        const char* last = first + t.text.size();
        if (first != last && *first == '+') ++first;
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

    static bool real_of(std::string_view text, float& value) {
        const char* first = text.data();
        const char* last = first + text.size();
        if (first != last && *first == '+') ++first;
        const auto [end, error] = std::from_chars(first, last, value);
        // Infinities and NaN are legal speeds and distances: the host may well send them.
        return error == std::errc() && end == last && first != last;
    }

    std::string unknown(const token& t) const {
        std::string_view nearest;
        std::size_t best = std::numeric_limits<std::size_t>::max();
        for (const event_spec& e : events()) {
            const std::size_t d = edit_distance(t.text, e.name);
            if (d < best) {
                best = d;
                nearest = e.name;
            }
        }
        std::string message = "unknown event " + shown(t.text);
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
        return "at most " + plural(most);
    }

    std::string at(const token& t, const std::string& message) const {
        return file_ + ":" + std::to_string(line_) + ":" + std::to_string(t.column) + ": " +
               message;
    }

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

parse_result parse_scenario(std::string_view text, const std::string& file) {
    parse_result result;
    scenario parsed;
    parsed.file = file;
    bool framed = false;
    int line_number = 0;
    std::size_t start = 0;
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
        if (a.what == action::kind::expect && !framed) {
            result.error = file + ":" + std::to_string(line_number) +
                           ":1: an expectation needs a frame before it to look at";
            return result;
        }
        framed = framed || a.what == action::kind::frame;
        const std::string_view code = line.substr(0, line.find('#'));
        const std::size_t first = code.find_first_not_of(" \t\r");
        a.text = std::string(code.substr(first, code.find_last_not_of(" \t\r") + 1 - first));
        parsed.actions.push_back(std::move(a));
    }
    result.parsed = std::move(parsed);
    return result;
}

} // namespace simhost
