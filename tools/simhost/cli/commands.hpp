// A command of simhost's, as the one table of them in main.cpp holds it: its name, its line of
// help, and the function that adds its options to it and gives back what runs it. main's
// dispatch, --help and the message for an unknown command all come from that table.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
} // namespace CLI

namespace simhost {

// Runs a command once its options are parsed, given simhost's whole command line; returns the
// exit status.
using command_run = std::function<int(const std::vector<std::string>& arguments)>;

struct command_row {
    std::string_view name;
    std::string_view help;
    command_run (*add)(CLI::App& command);
};

} // namespace simhost
