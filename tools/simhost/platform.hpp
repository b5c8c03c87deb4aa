// The few operating-system calls simhost needs, behind one small interface: loading a module,
// finding its exports, and running a child process with a time limit.
#pragma once

#include <string>
#include <vector>

namespace simhost::platform {

// A loaded module; null when loading failed.
using library_handle = void*;

// Loads the module at `path`. On failure returns null and describes the reason in `error`.
library_handle open_library(const std::string& path, std::string& error);

// The address of an export by its plain name, or null.
void* find_symbol(library_handle library, const char* name);

void close_library(library_handle library);

// The path of the running executable.
std::string executable_path();

// The directory holding the running executable, with a trailing separator.
std::string executable_directory();

// The file name of the plug-in module on this platform.
const char* module_file_name();

struct child_outcome {
    enum class kind { exited, crashed, timed_out, not_started };
    kind how = kind::not_started;
    int code = 0;            // exit status, or the signal / exception code of a crash
    std::string output;      // what the child wrote to stdout and stderr
    std::string description; // "exit status 1", "signal 11 (Segmentation fault)", ...
};

// Runs `arguments` (the program first) and waits at most `timeout_ms` before killing it.
child_outcome run_child(const std::vector<std::string>& arguments, int timeout_ms);

} // namespace simhost::platform
