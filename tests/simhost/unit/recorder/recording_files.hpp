// A recording's file for a test: made in the temporary folder, read back as the disk has it.
#pragma once

#include "tools/simhost/os/recorder_files.hpp"
#include "tools/simhost/recorder/line_file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace recorder_test {

struct recording_on_disk {
    std::filesystem::path path;
    simhost::os::recording_file file;
    simhost::line_file lines;

    explicit recording_on_disk(std::size_t reserve = 256) : lines(reserve) {
        static std::atomic<int> made{0};
        path = std::filesystem::temp_directory_path() /
               ("recorder-test-" + std::to_string(made++) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".scn");
        std::filesystem::remove(path);
        std::string error;
        EXPECT_EQ(file.create(path.string(), error), simhost::os::recording_file::made::made)
            << error;
        EXPECT_TRUE(lines.open(file));
    }
    recording_on_disk(const recording_on_disk&) = delete;
    recording_on_disk& operator=(const recording_on_disk&) = delete;
    ~recording_on_disk() {
        lines.close();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }

    // The file as another process reads it now.
    std::string now() const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The file once the recording is closed.
    std::string closed() {
        lines.close();
        return now();
    }
};

} // namespace recorder_test
