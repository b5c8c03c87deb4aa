/*
 * Checks that ats::directory_of_module_path keeps a path up to and including its last separator,
 * or just its drive when it has none, and gives nothing for 260 characters or more. A table pins
 * the results, a second test looks at the bytes behind the text, and on Windows the function is
 * held against the C runtime's _splitpath. The comparing tests read the buffer through
 * directory_of, which stops at the first zero.
 */
#include "host/module_directory.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string directory_of(const std::string& path) {
    return ats::directory_of_module_path(path).data();
}

// A path of exactly `length` characters ending in \x.dll under C:\.
std::string path_of_length(std::size_t length) {
    std::string path = "C:\\";
    // 6 is the length of the ending, so 259 is made of 3 + 250 + 6. A length below 9 would wrap
    // the unsigned subtraction.
    path += std::string(length - path.size() - 6, 'd');
    return path + "\\x.dll";
}

TEST(ModuleDirectory, IsTheDriveAndTheDirectoryOfThePath) {
    struct Case {
        const char* name;
        std::string path, directory;
    };
    // The 259 row drops the 5 characters of x.dll and so keeps the last backslash, 254 characters
    // in all.
    const Case cases[] = {
        {"drive letter", "D:\\sim\\vehicles\\x\\plugin.dll", "D:\\sim\\vehicles\\x\\"},
        {"UNC path, no drive", "\\\\server\\share\\train\\plugin.dll",
         "\\\\server\\share\\train\\"},
        {"forward slashes", "C:/sim/train/plugin.dll", "C:/sim/train/"},
        {"mixed separators, the last counts", "C:\\sim/train\\sub/plugin.dll",
         "C:\\sim/train\\sub/"},
        {"no separator", "plugin.dll", ""},
        {"drive, no separator", "C:plugin.dll", "C:"},
        {"a POSIX path", "/opt/sim/my train/regen_cutout.so", "/opt/sim/my train/"},
        {"root", "/regen_cutout.so", "/"},
        {"a colon later is no drive", "ab:c\\x.dll", "ab:c\\"},
        {"empty", "", ""},
        {"length 259 fits", path_of_length(259), path_of_length(259).substr(0, 259 - 5)},
        {"length 260 was truncated", path_of_length(260), ""},
        {"longer still", path_of_length(1000), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(directory_of(c.path), c.directory) << c.name;
}

TEST(ModuleDirectory, LeavesTheRestOfTheBufferZero) {
    const ats::directory_buffer out = ats::directory_of_module_path("C:\\a\\b.dll");
    // The directory takes indexes 0 to 4, so 5 is its terminator.
    for (std::size_t i = 5; i < out.size(); ++i)
        ASSERT_EQ(out[i], '\0') << i;
}

} // namespace

#if defined(_WIN32)
#include <cstdlib>

namespace {

// The C runtime's splitter is what Windows programs use for this; ours must agree with it.
TEST(ModuleDirectory, AgreesWithTheRuntimesPathSplitter) {
    for (const char* path :
         {"D:\\sim\\vehicles\\x\\plugin.dll", "\\\\server\\share\\train\\plugin.dll",
          "C:/sim/train/plugin.dll", "C:\\sim/train\\sub/plugin.dll", "plugin.dll", "C:plugin.dll",
          "/opt/sim/my train/regen_cutout.so"}) {
        char drive[_MAX_DRIVE] = {};
        char directory[_MAX_DIR] = {};
        _splitpath(path, drive, directory, nullptr, nullptr);
        // _splitpath leaves the colon on the drive and the last separator on the directory, so
        // joining them gives the start of the path unchanged.
        EXPECT_EQ(directory_of(path), std::string(drive) + directory) << path;
    }
}

} // namespace
#endif
