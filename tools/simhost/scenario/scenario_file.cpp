#include "tools/simhost/os/file_stream.hpp"
#include "tools/simhost/os/line_reader.hpp"
#include "tools/simhost/scenario/scenario.hpp"

namespace simhost {

namespace {

// A file read a line at a time: the scenario's own, or the copy of standard input.
class file_text final : public scenario_text {
public:
    explicit file_text(os::file_stream file) : file_(std::move(file)), reader_(file_) {}

    bool rewind(std::string& error) override {
        if (!file_.rewind(error)) return false;
        reader_.emplace(file_);
        return true;
    }
    bool next(std::string_view& line, std::string& error) override {
        return reader_->next(line, error);
    }

private:
    os::file_stream file_;
    std::optional<os::line_reader> reader_;
};

// Every line of the text parsed, and each action checked; the first fault's message, or empty.
std::string read_through(os::line_reader& reader, scenario& s, const action_check& check) {
    scenario_lines lines(s.file);
    std::string_view line;
    std::string error;
    action a;
    while (reader.next(line, error)) {
        if (!lines.parse(line, a, error)) {
            if (!error.empty()) return error;
            continue;
        }
        if (a.what == action::kind::expect) {
            if (s.without_expect) continue;
            ++s.expectations;
        }
        s.plays = s.plays || a.what == action::kind::call || a.what == action::kind::frame;
        if (check) {
            if (std::string problem = check(s.file, a); !problem.empty()) return problem;
        }
    }
    if (!error.empty()) return s.file + ": cannot read the scenario: " + error;
    s.lines = static_cast<std::size_t>(lines.line());
    return {};
}

} // namespace

parse_result read_scenario_file(const std::string& path, bool without_expect,
                                const action_check& check) {
    scenario s;
    s.file = path == "-" ? "<stdin>" : path;
    s.without_expect = without_expect;
    std::string error;
    os::file_stream in = os::file_stream::to_read(path, error);
    // Standard input is read once: what it gives is kept in a file of simhost's own to be read
    // again.
    os::file_stream copy;
    if (in && path == "-") copy = os::file_stream::scratch(error);
    if (!in || (path == "-" && !copy)) {
        return {std::nullopt, s.file + ": cannot read the scenario: " + error};
    }
    os::line_reader reader(in, copy ? &copy : nullptr);
    if (std::string problem = read_through(reader, s, check); !problem.empty())
        return {std::nullopt, problem};
    s.text = std::make_shared<file_text>(copy ? std::move(copy) : std::move(in));
    return {std::move(s), {}};
}

} // namespace simhost
