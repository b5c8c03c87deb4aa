/*
 * Cuts a module's path down to its directory, in a fixed, zero-filled buffer.
 */
#include "host/module_directory.hpp"

namespace ats {

directory_buffer module_directory{};

directory_buffer directory_of_module_path(std::string_view path) noexcept {
    directory_buffer out{};
    if (path.size() >= module_directory_size) return out;

    const std::size_t drive = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    const std::size_t last_separator = path.find_last_of("\\/");
    const std::size_t end = last_separator == std::string_view::npos || last_separator < drive
                                ? drive
                                : last_separator + 1;
    // end never exceeds path.size(), which is below the buffer size, so at least one terminating
    // NUL remains.
    path.copy(out.data(), end);
    return out;
}

} // namespace ats
