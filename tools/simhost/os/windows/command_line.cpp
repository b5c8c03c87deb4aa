// The command line, apart from the rest of windows/files.cpp: it alone needs shell32, which a
// module linked with this folder's library (the recorder) must not import for the file functions.
#include "tools/simhost/os/files.hpp"

#include "tools/simhost/os/windows/text.hpp"

#include <windows.h>

#include <shellapi.h>

namespace simhost::os {

std::vector<std::string> command_line(int argc, char** argv) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return {argv, argv + argc};
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out.push_back(narrow(arguments[i]));
    LocalFree(arguments);
    return out;
}

} // namespace simhost::os
