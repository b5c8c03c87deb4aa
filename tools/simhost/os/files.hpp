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

// Writes a whole file in place of what `path` holds, through file_stream::create(): the old file
// stays as it was when the new one cannot be written whole.
bool write_file(const std::string& path, std::string_view content, std::string& error);

// The temporary files of outputs not yet put in place (file_stream::create's), so that simhost
// ended by a signal before it could finish them leaves nothing beside the old files.
void note_unfinished_output(const std::string& temporary);
void forget_unfinished_output(const std::string& temporary);
// Removes them all; for the end of simhost at a signal.
void remove_unfinished_outputs() noexcept;

// What names one file however a path reaches it (through symbolic links, "..", another name of
// a hard link): two paths of one file have the same. A path where nothing is yet is taken by
// its folder, followed, and its name. Empty for what is no file to be read over or written
// twice: standard input ("-"), a device, a FIFO.
std::string file_identity(const std::string& path);

// A name for a new file beside `target` and named after it (".report.xml.1f2e3d4c.part"), another
// at each call; its folder is `target`'s up to the last of `separators`.
std::string name_beside(const std::string& target, std::string_view separators);

// The folder temporary files go to: TMPDIR, or /tmp (on Windows the user's temporary folder).
std::string temporary_directory();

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
