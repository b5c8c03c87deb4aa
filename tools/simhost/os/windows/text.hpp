// Windows speaks UTF-16 and numbered errors: the conversions, and command-line quoting.
#pragma once

#include <string>

namespace simhost::os {

std::wstring wide(const std::string& text);
std::string narrow(const std::wstring& text);

// The system's text for an error code, and for the calling thread's last error.
std::string system_message(unsigned long code);
std::string last_error_text();

// Quotes one argument the way the C runtime splits a command line.
std::string quoted(const std::string& argument);

} // namespace simhost::os
