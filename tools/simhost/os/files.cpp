/*
 * Names temporary files, keeps a list of the unfinished ones, and writes whole files through
 * file_stream. The calls that note, forget and remove entries share that list under one mutex.
 */
#include "tools/simhost/os/files.hpp"

#include "tools/simhost/os/clock.hpp"
#include "tools/simhost/os/file_stream.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace simhost::os {

namespace {

std::mutex unfinished_mutex;
std::vector<std::string>& unfinished() {
    static std::vector<std::string> temporaries;
    return temporaries;
}

} // namespace

// With "/" as separator, "out/report.xml" splits after index 3 into "out/" and "report.xml",
// giving a name like "out/.report.xml.1f2e3d4c.part"; without a separator in it, the whole target
// is the name.
std::string name_beside(const std::string& target, std::string_view separators) {
    const std::size_t slash = target.find_last_of(separators);
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    char tag[16];
    std::snprintf(tag, sizeof tag, ".%08x", static_cast<unsigned>(fresh_number()));
    return target.substr(0, base) + "." + target.substr(base) + tag + ".part";
}

void note_unfinished_output(const std::string& temporary) {
    const std::lock_guard<std::mutex> lock(unfinished_mutex);
    unfinished().push_back(temporary);
}

void forget_unfinished_output(const std::string& temporary) {
    const std::lock_guard<std::mutex> lock(unfinished_mutex);
    std::erase(unfinished(), temporary);
}

void remove_unfinished_outputs() noexcept {
    const std::lock_guard<std::mutex> lock(unfinished_mutex);
    for (const std::string& temporary : unfinished())
        std::remove(temporary.c_str());
}

bool write_file(const std::string& path, std::string_view content, std::string& error) {
    file_stream file = file_stream::create(path, error);
    // Each step runs only if the one before succeeded, so a failed write never reaches commit().
    return file && file.write(content, error) && file.commit(error);
}

} // namespace simhost::os
