#include "tools/simhost/fuzz/values.hpp"

#include "tools/simhost/os/console.hpp"
#include "tools/simhost/os/files.hpp"
#include "tools/simhost/report/exit_status.hpp"
#include "tools/simhost/text/numbers.hpp"
#include "tools/simhost/text/quoting.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace simhost {

namespace {

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool integer_of(std::string_view text, int32_t& value) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    uint64_t magnitude = 0;
    const auto [end, problem] =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (problem != std::errc() || end != text.data() + text.size()) return false;
    if (negative ? magnitude > uint64_t{1} << 31 : magnitude > 0xFFFFFFFFull) return false;
    const uint32_t bits =
        negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    value = static_cast<int32_t>(bits);
    return true;
}

bool real_of(std::string_view text, float& value) {
    if (text == "inf" || text == "+inf" || text == "-inf" || text == "nan") {
        value = text == "nan"    ? std::numeric_limits<float>::quiet_NaN()
                : text == "-inf" ? -std::numeric_limits<float>::infinity()
                                 : std::numeric_limits<float>::infinity();
        return true;
    }
    if (text.find_first_of(".eE") == std::string_view::npos) return false;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double wide = 0.0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (problem != std::errc() || end != text.data() + text.size()) return false;
    if (std::fabs(wide) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    value = static_cast<float>(wide);
    return true;
}

// One value line: name=value or value; the column of what is wrong when it is neither.
std::string value_line(std::string_view line, std::size_t indent, given_value& v) {
    std::string_view value = line;
    std::size_t column = indent + 1;
    if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
        v.name = std::string(trimmed(line.substr(0, equals)));
        value = trimmed(line.substr(equals + 1));
        column = indent + line.find(value.empty() ? "" : value, equals + 1) + 1;
        if (v.name.empty()) return std::to_string(indent + 1) + ": expected a name before '='";
    }
    if (integer_of(value, v.integer)) return {};
    if (real_of(value, v.real)) {
        v.is_real = true;
        return {};
    }
    return std::to_string(column) + ": expected an integer (up to 32 bits) or a real, found " +
           quoted_input(value);
}

} // namespace

bool parse_values(std::string_view text, const std::string& file, std::vector<given_value>& out,
                  std::string& error) {
    text = without_byte_order_mark(text);
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        line = line.substr(0, line.find('#'));
        const std::string_view content = trimmed(line);
        if (content.empty()) continue;
        given_value v;
        v.place = file;
        v.place.append(":").append(std::to_string(number));
        const std::string problem = value_line(content, line.find(content), v);
        if (!problem.empty()) {
            error = v.place;
            error.append(":").append(problem);
            return false;
        }
        out.push_back(std::move(v));
    }
    return true;
}

bool gather_values(const std::string& module, const std::vector<std::string>& files,
                   fuzz_values& out, std::string& error) {
    out.module_read = read_constants(module, out.module, out.module_error);
    for (const std::string& file : files) {
        std::string text;
        if (!os::read_file(file, text, error)) {
            error = std::string(file).append(": cannot read the values: ").append(error);
            return false;
        }
        if (!parse_values(text, file, out.given, error)) return false;
    }
    out.words.compared = out.module.compared;
    out.words.others = out.module.stored;
    out.words.reals = out.module.reals;
    for (const given_value& v : out.given) {
        if (v.is_real) {
            out.words.reals.push_back(v.real);
        } else {
            // The user's own values weigh as much as what the module compares with.
            out.words.compared.push_back(v.integer);
        }
    }
    return true;
}

std::string values_listing(const fuzz_values& v, const std::string& module) {
    std::string out;
    if (!v.module_read) {
        out += "# no constants read from " + module + ": " + v.module_error + "\n";
    } else {
        out += "# " + module + ": " + counted(v.module.compared.size(), "value") +
               " its code compares with, " + counted(v.module.stored.size(), "word") +
               " of its read-only data, " + counted(v.module.reals.size(), "real") + "\n";
    }
    for (const int32_t c : v.module.compared)
        out += "compared   " + std::to_string(c) + "  " + hex32(static_cast<uint32_t>(c)) + "\n";
    for (const int32_t s : v.module.stored)
        out += "read-only  " + std::to_string(s) + "  " + hex32(static_cast<uint32_t>(s)) + "\n";
    for (const float r : v.module.reals)
        out += "real       " + exact_text(r) + "\n";
    for (const given_value& g : v.given) {
        const std::string value = g.is_real ? exact_text(g.real) : std::to_string(g.integer);
        out += g.place + "  " + (g.name.empty() ? value : g.name + "=" + value) + "\n";
    }
    return out;
}

int list_values(const std::string& module, const std::vector<std::string>& files) {
    fuzz_values values;
    std::string error;
    if (!gather_values(module, files, values, error)) {
        os::write_err("simhost: " + error + "\n");
        return exit_status::bad_input;
    }
    return os::write_out(values_listing(values, module), error) ? exit_status::ok
                                                                : exit_status::bad_input;
}

} // namespace simhost
