// The recorder's files: where its own module is, the recording of a session, the log beside it,
// and the local clock that names them. Paths are UTF-8.
#pragma once

#include "tools/simhost/recorder/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace simhost {

// The path of the module this code is linked into; empty when the system cannot say.
std::string own_module_path();

// Reads the settings file; false, with the system's reason, when it cannot.
bool read_whole_file(const std::string& path, std::string& text, std::string& error);

// Makes a folder and those above it; true when it is there afterwards.
bool make_folders(const std::string& path, std::string& error);

// A file a recording goes into. Writing is safe from any thread and from a signal handler.
class recording_file {
public:
    enum class made { made, exists, failed };

    recording_file() = default;
    recording_file(const recording_file&) = delete;
    recording_file& operator=(const recording_file&) = delete;
    ~recording_file() { close(); }

    // Makes the file, never over one that exists; `error` says why it could not.
    made create(const std::string& path, std::string& error);

    bool write(const char* data, std::size_t size) noexcept;
    void close() noexcept;
    bool is_open() const noexcept { return handle_ != closed; }

private:
#if defined(_WIN32)
    static constexpr void* closed = nullptr;
    void* handle_ = closed; // a HANDLE
#else
    static constexpr int closed = -1;
    int handle_ = closed; // a file descriptor
#endif
};

// Adds a line to the log at `path`, made when missing. Failures are silent: there is nowhere
// else to say them.
void append_to_log(const std::string& path, std::string_view line) noexcept;

local_moment local_now() noexcept;

} // namespace simhost
