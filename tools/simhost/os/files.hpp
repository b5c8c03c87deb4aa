// Files and folders by any path, the running executable and the command line. Strings are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace simhost::os {

// The path of the running executable, and the directory holding it (with a trailing separator).
std::string executable_path();
std::string executable_directory();

// The program a command names, as the shell would find it: the name itself when it has a
// separator, else the first executable file of that name in a folder of PATH, its links
// resolved; empty when there is none.
std::string find_program(const std::string& name);

// The command line as UTF-8 strings, the program first.
std::vector<std::string> command_line(int argc, char** argv);

// The most read_file reads: the files it reads (a values file, a corpus entry) are far smaller;
// scenarios and golden files, of any length, are read a line at a time (line_reader).
inline constexpr std::size_t largest_input = std::size_t{64} << 20;

// Reads a whole file; "-" is standard input. Only a regular file, of at most largest_input bytes
// (standard input: at most that many are read): anything else (a directory, a FIFO, a device, a
// loop of symbolic links, a larger file) or an unreadable file gives false and the reason in
// `error`, without waiting for a FIFO's writer.
bool read_file(const std::string& path, std::string& content, std::string& error);

// True when `path` names a regular file (after its symbolic links); false with the reason in
// `error` otherwise: "No such file or directory", "a loop of symbolic links", "is a FIFO, not a
// regular file", a path longer than the system takes...
// `missing`, when given, is set when nothing is there at all.
bool is_regular_file(const std::string& path, std::string& error, bool* missing = nullptr);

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

// The path with its symbolic links, "." and ".." resolved; the path itself when it cannot be.
std::string resolved_path(const std::string& path);

// The names of the subdirectories of a directory, sorted; none when it cannot be read.
std::vector<std::string> list_folders(const std::string& directory);

} // namespace simhost::os
