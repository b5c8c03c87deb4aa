// The directory that holds the module's own file, worked out when the module is attached and
// copied into the environment by Load.
#pragma once

#include "ats/environment.hpp"

#include <array>
#include <string_view>

namespace ats {

using directory_buffer = std::array<char, module_directory_size>;

// Zero until the module is attached; empty when the operating system cannot say where it is.
extern directory_buffer module_directory;

// The drive (the first two characters when the second is a colon) followed by everything up to
// and including the last separator, '\' or '/'; the file name is dropped. A path that does not fit
// the buffer (260 characters or more, as the loader truncates it) gives an empty directory rather
// than the directory of a truncated path.
directory_buffer directory_of_module_path(std::string_view path) noexcept;

// Copies module_directory into the environment, the rest of the field filled with NULs.
inline void copy_module_directory(environment& env) noexcept {
    for (std::size_t i = 0; i < module_directory_size; ++i)
        env.module_directory[i] = module_directory[i];
}

} // namespace ats
