// A file written a piece at a time, or written and read back: for outputs too long to hold.
// Every output simhost writes goes through create() and commit(): a file is replaced whole or not
// at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace simhost::os {

class file_stream {
public:
    file_stream() = default;
    file_stream(file_stream&& other) noexcept;
    file_stream& operator=(file_stream&& other) noexcept;
    file_stream(const file_stream&) = delete;
    file_stream& operator=(const file_stream&) = delete;
    ~file_stream();

    // A file to write in place of what `path` holds (a UTF-8 path): written to a temporary file
    // beside it (beside the file a symbolic link names), which commit() renames over it. Until
    // then, and when anything fails, the old file stays as it was. A device or a FIFO is
    // written as it is.
    static file_stream create(const std::string& path, std::string& error);
    // A file to read (a UTF-8 path), only a regular one, as read_file takes it; "-" is standard
    // input. Read whatever its size: a line at a time by line_reader.
    static file_stream to_read(const std::string& path, std::string& error);
    // A file of simhost's own under the temporary directory, gone once closed or once simhost
    // has ended, however it ends.
    static file_stream scratch(std::string& error);

    explicit operator bool() const noexcept { return handle_ != -1; }

    bool write(std::string_view data, std::string& error);
    // Back to the start, to read what was written.
    bool rewind(std::string& error);
    // To `offset` bytes from the start, to read from there.
    bool seek(uint64_t offset, std::string& error);
    // Up to `size` bytes; 0 at the end or on an error.
    std::size_t read(char* into, std::size_t size);
    // The same from `offset` bytes from the start, wherever the stream stands: threads may read
    // one stream at once this way.
    std::size_t read_at(uint64_t offset, char* into, std::size_t size);
    // Puts a file of create() in place, once it is whole; false, with the reason, when it is not
    // (the temporary file is then gone, and the old file as it was).
    bool commit(std::string& error);
    // Closes the file; one of create() not committed is thrown away.
    bool close(std::string& error);

private:
    intptr_t handle_ = -1;  // a file descriptor or a HANDLE
    std::string temporary_; // create()'s file until commit(); empty otherwise
    std::string target_;    // the file it replaces
};

} // namespace simhost::os
