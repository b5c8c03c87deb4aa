// Files and folders by any path, the running executable and the command line. Strings are UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace simhost::os {

// The path of the running executable, and the directory holding it (with a trailing separator).
std::string executable_path();
std::string executable_directory();

// The command line as UTF-8 strings, the program first.
std::vector<std::string> command_line(int argc, char** argv);

// Reads a whole file; "-" is standard input. A directory or an unreadable file gives false and
// the system's reason in `error`.
bool read_file(const std::string& path, std::string& content, std::string& error);

// Writes a whole file, replacing it.
bool write_file(const std::string& path, std::string_view content, std::string& error);

// The cores this process may run on: those of its affinity, not all of the machine's.
unsigned usable_cores();

// Creates a new directory under the system's temporary directory and returns its path.
std::string make_temporary_directory(const std::string& prefix, std::string& error);

// Creates a directory and its parents; true when it exists afterwards.
bool make_directories(const std::string& path, std::string& error);

// The names of the plain files in a directory (not its subdirectories), sorted.
bool list_files(const std::string& directory, std::vector<std::string>& names, std::string& error);

} // namespace simhost::os
