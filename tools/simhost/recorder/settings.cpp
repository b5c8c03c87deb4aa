/*
 * Turns the settings text into a checked `recorder_settings` or a one-line error, and builds the
 * paths and names of the recorder's files. `read_settings` cuts the text into numbered lines and
 * feeds them to one `settings_reader`, which stops at the first line it refuses. The reader keeps
 * its result and its error as it goes, so `finish` has to come last: it looks for the required
 * setting and fills in the default folder. The path and name functions below work on strings alone
 * and touch no file.
 */
#include "tools/simhost/recorder/settings.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace simhost {

namespace {

constexpr int32_t most_elements = int32_t{1} << 20; // as simhost's --panel-size takes them

// Strips '\r' as well as blanks, so a line that ended in "\r\n" leaves no stray character on its
// value.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // `std::tolower` is undefined for a negative value other than EOF, which a byte above 127 is
    // where `char` is signed; hence the cast.
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return out;
}

// One setting: where it was set, for the message about a second line.
struct setting_line {
    // Views a string literal in `seen_`, so it stays valid for as long as the program runs.
    std::string_view key;
    // Zero means not set yet; real lines count from 1.
    int line = 0;
};

// Holds `file` and `folder` by reference, so both strings must outlive the reader.
class settings_reader {
public:
    settings_reader(const std::string& file, const std::string& folder)
        : file_(file), folder_(folder) {}

    // False, with the error, at the first line that is wrong.
    bool line(std::string_view text, int number) {
        text = trimmed(text);
        if (text.empty() || text.front() == '#' || text.front() == ';') return true;
        // Only the first '=' divides the line, so a path with another '=' in it stays whole.
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos) {
            return fail(number, "expected `setting = value`, found \"" + std::string(text) + "\"");
        }
        // Only the key is made lower case: `Plugin = C:\Sim\X.dll` sets `plugin` and keeps the
        // path's own case.
        const std::string key = lower(trimmed(text.substr(0, equals)));
        std::string_view value = trimmed(text.substr(equals + 1));
        // One pair of quotes around the whole value is dropped, after trimming, so blanks inside
        // the quotes survive. The size test keeps a lone quote from counting as both ends. `""`
        // becomes an empty value, which `value_of` refuses.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        for (setting_line& seen : seen_) {
            if (seen.key != key) continue;
            if (seen.line != 0) {
                return fail(number, key + " is set twice (first on line " +
                                        std::to_string(seen.line) + ")");
            }
            // Marked before the value is checked; a bad value ends the reading anyway.
            seen.line = number;
            return value_of(key, value, number);
        }
        return fail(number, "unknown setting \"" + key +
                                "\"; the settings are plugin, output, panel_size and sound_size");
    }

    settings_result finish() {
        if (!error_.empty()) return {std::nullopt, error_};
        // The indices 0 and 1 here rely on the order of `seen_`: plugin first, output second.
        if (seen_[0].line == 0) {
            return {std::nullopt,
                    file_ + ": no `plugin = PATH` line: name the plug-in the recorder forwards to"};
        }
        // `folder_` ends with its separator, or is empty, so plain joining gives a path.
        if (seen_[1].line == 0) out_.output = folder_ + "recordings";
        return {out_, {}};
    }

private:
    bool value_of(const std::string& key, std::string_view value, int number) {
        if (value.empty()) return fail(number, key + " needs a value");
        if (key == "plugin") {
            out_.plugin = resolved_path(std::string(value), folder_);
        } else if (key == "output") {
            out_.output = resolved_path(std::string(value), folder_);
        } else {
            // `line` passes on only the four known keys, so what is left here is one of the two
            // sizes.
            const bool panel = key == "panel_size";
            const int32_t least = panel ? int32_t{ATS_PANEL_MIN_ELEMENTS} : 0;
            int32_t size = -1;
            const auto [end, problem] =
                std::from_chars(value.data(), value.data() + value.size(), size);
            // `from_chars` stops at the first character that is no digit, so "12x" parses as 12
            // with `end` before the x, and the second test refuses it. A number too big for 32
            // bits fails the first test, and a negative one falls below `least`.
            if (problem != std::errc() || end != value.data() + value.size() || size < least ||
                size > most_elements) {
                return fail(number, key + " must be a whole number from " + std::to_string(least) +
                                        " to " + std::to_string(most_elements) + ", found \"" +
                                        std::string(value) + "\"");
            }
            (panel ? out_.panel_size : out_.sound_size) = size;
            out_.sizes_given = true;
        }
        return true;
    }

    // Returns false so that callers can report and stop in one statement.
    bool fail(int number, const std::string& what) {
        error_ = file_ + ":" + std::to_string(number) + ": " + what;
        return false;
    }

    const std::string& file_;
    const std::string& folder_;
    // `line` looks keys up here, so a new setting needs an entry as well as a branch in
    // `value_of`; `finish` uses the first two by position.
    std::array<setting_line, 4> seen_ = {{{"plugin"}, {"output"}, {"panel_size"}, {"sound_size"}}};
    recorder_settings out_;
    std::string error_;
};

} // namespace

settings_result read_settings(std::string_view text, const std::string& file,
                              const std::string& folder) {
    // Drops a UTF-8 byte order mark, which would otherwise become part of the first key.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    settings_reader reader(file, folder);
    int number = 0;
    while (!text.empty()) {
        // The last line may lack a line break: `find` then gives `npos`, and `min` turns it into
        // the rest of the text. With "a=1\nb=2" the first pass takes 3 characters and removes 4,
        // the second takes 3 and removes 3.
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (!reader.line(text.substr(0, end), ++number)) break;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return reader.finish();
}

std::string resolved_path(const std::string& path, const std::string& folder) {
    const bool rooted = !path.empty() && (path[0] == '/' || path[0] == '\\');
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       std::isalpha(static_cast<unsigned char>(path[0])) != 0;
    return rooted || drive ? path : folder + path;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string beside_module(const std::string& module_path, std::string_view suffix) {
    const std::string folder = folder_of(module_path);
    std::string name = module_path.substr(folder.size());
    const std::size_t dot = name.rfind('.');
    // A dot at the very start is part of the name, not the start of an extension, so ".x" stays
    // whole.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
#if !defined(_WIN32)
    // A file called just "lib" keeps its name, which would otherwise be empty. "/opt/librec.so"
    // with ".ini" gives "/opt/rec.ini".
    if (name.size() > 3 && name.compare(0, 3, "lib") == 0) name.erase(0, 3);
#endif
    return folder + name + std::string(suffix);
}

std::string recording_name(const os::local_moment& when, unsigned counter) {
    char text[64];
    // Zero-padded fields from the year down make names sort by time. The counter grows past three
    // digits when it must.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d_%03u.scn", when.year,
                  when.month, when.day, when.hour, when.minute, when.second, counter);
    return text;
}

std::string moment_text(const os::local_moment& when) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", when.year, when.month,
                  when.day, when.hour, when.minute, when.second);
    return text;
}

} // namespace simhost
