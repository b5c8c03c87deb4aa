// When `drive --golden` passes, fails, or cannot tell: the drive's CSV against a golden file on
// disk, with the tolerance of the reals, the columns and the rows; and when it writes one.
#include "tools/simhost/drive/golden_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder of its own for the golden files of one test, removed after it.
class GoldenFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  ("simhost-golden-" + std::string(info->name()) + "-" +
                   std::to_string(std::hash<std::string>{}(fs::current_path().string())));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string golden(const std::string& text, const std::string& name = "golden.csv") const {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    fs::path folder_;
};

// The drive's CSV, a line at a time with its line end, as drive's outputs give it.
simhost::csv_lines lines_of(const std::vector<std::string>& lines) {
    return [lines](const std::function<void(std::string_view)>& line, std::string&) {
        for (const std::string& l : lines)
            line(l + "\n");
        return true;
    };
}

std::string header() {
    return "scenario,time_ms,speed,panel[22]";
}

std::vector<std::string> reals() {
    return {"speed"};
}

TEST_F(GoldenFile, ComparesRowsColumnsAndReals) {
    const std::string rows = header() + "\n\"a.scn\",20,30,1\n\"a.scn\",40,31.5,0\n";
    struct Case {
        const char* name;
        std::vector<std::string> drive;
        double tolerance;
        std::vector<std::pair<std::string, double>> columns;
        int status;
    };
    const Case cases[] = {
        {"the same", {header(), "\"a.scn\",20,30,1", "\"a.scn\",40,31.5,0"}, 1e-6, {}, 0},
        {"a real within the tolerance",
         {header(), "\"a.scn\",20,30.00000001,1", "\"a.scn\",40,31.5,0"},
         1e-6,
         {},
         0},
        {"a real past it", {header(), "\"a.scn\",20,30.01,1", "\"a.scn\",40,31.5,0"}, 1e-6, {}, 1},
        {"a real within its column's own",
         {header(), "\"a.scn\",20,30.01,1", "\"a.scn\",40,31.5,0"},
         1e-6,
         {{"speed", 1e-2}},
         0},
        {"no tolerance at all",
         {header(), "\"a.scn\",20,30.00000001,1", "\"a.scn\",40,31.5,0"},
         0.0,
         {},
         1},
        {"an element differs, which is no real",
         {header(), "\"a.scn\",20,30,2", "\"a.scn\",40,31.5,0"},
         1.0,
         {},
         1},
        {"a column missing",
         {"scenario,time_ms,speed", "\"a.scn\",20,30", "\"a.scn\",40,31.5"},
         1e-6,
         {},
         1},
        {"a row fewer", {header(), "\"a.scn\",20,30,1"}, 1e-6, {}, 1},
        {"a row more",
         {header(), "\"a.scn\",20,30,1", "\"a.scn\",40,31.5,0", "\"a.scn\",60,32,0"},
         1e-6,
         {},
         1},
    };
    const std::string file = golden(rows);
    for (const Case& c : cases) {
        const simhost::golden_options o{file, false, c.tolerance, c.columns};
        EXPECT_EQ(simhost::judge_golden(o, reals(), lines_of(c.drive), true), c.status) << c.name;
    }
}

TEST_F(GoldenFile, AGoldenFileThatCannotBeReadOrACsvThatCannotBeMadeIsBadInput) {
    const simhost::golden_options missing{(folder_ / "none.csv").string(), false, 1e-6, {}};
    EXPECT_EQ(simhost::judge_golden(missing, reals(), lines_of({header()}), true), 2);
    const simhost::golden_options there{golden(header() + "\n"), false, 1e-6, {}};
    const simhost::csv_lines broken = [](const std::function<void(std::string_view)>&,
                                         std::string& error) {
        error = "the spool could not be read";
        return false;
    };
    EXPECT_EQ(simhost::judge_golden(there, reals(), broken, true), 2);
}

TEST_F(GoldenFile, UpdateWritesOnlyADriveThatPlayedToItsEnd) {
    const std::vector<std::string> drive = {header(), "\"a.scn\",20,30,1"};
    const std::string file = (folder_ / "new.csv").string();
    const simhost::golden_options o{file, true, 1e-6, {}};
    EXPECT_EQ(simhost::judge_golden(o, reals(), lines_of(drive), false), 1);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(simhost::judge_golden(o, reals(), lines_of(drive), true), 0);
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              header() + "\n\"a.scn\",20,30,1\n");
    // And what it wrote is what the same drive compares equal to.
    const simhost::golden_options compare{file, false, 0.0, {}};
    EXPECT_EQ(simhost::judge_golden(compare, reals(), lines_of(drive), true), 0);
}

} // namespace
