#include "tools/simhost/os/files.hpp"

#include "tools/simhost/os/file_stream.hpp"

namespace simhost::os {

bool write_file(const std::string& path, std::string_view content, std::string& error) {
    file_stream file = file_stream::create(path, error);
    return file && file.write(content, error) && file.commit(error);
}

} // namespace simhost::os
