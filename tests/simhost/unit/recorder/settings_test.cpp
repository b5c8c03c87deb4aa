// The recorder's settings file: what each line means, and a message for each way it can be wrong
// that says where and what to write.
#include "tools/simhost/recorder/settings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// A table drives the settings reader: every row's text goes to read_settings under the name
// /v/s.ini with /v/ as its folder. A row whose plugin is null must give the exact message and no
// settings. The other rows must give an empty message and all four values, with the sizes falling
// back to the defaults below when the row leaves them out. The tests after it check how file names
// are built: the settings file's from the module's path, a recording's from its moment and
// counter.
struct settings_case {
    const char* name;
    const char* text;
    const char* plugin; // expected, or null when the file is wrong
    const char* output;
    int32_t panel_size = ATS_PANEL_MIN_ELEMENTS;
    int32_t sound_size = 0;
    const char* error = "";
};

const settings_case cases[] = {
    {"a relative plugin, the default output", "plugin = real.so\n", "/v/real.so", "/v/recordings"},
    {"an absolute plugin and output, comments and blank lines",
     "# the real one\n\n; also a comment\n  plugin=/opt/p/real.so  \noutput = /rec\n",
     "/opt/p/real.so", "/rec"},
    {"Windows paths, CRLF, a byte-order mark, capitals and quotes",
     "\xEF\xBB\xBFPlugin = \"C:\\Train\\ats.dll\"\r\nOUTPUT = sub\\rec\r\n", "C:\\Train\\ats.dll",
     "/v/sub\\rec"},
    {"a path from the root of a Windows drive", "plugin = \\ats\\real.dll", "\\ats\\real.dll",
     "/v/recordings"},
    {"the arrays' sizes", "plugin = p.so\npanel_size = 256\nsound_size = 0\n", "/v/p.so",
     "/v/recordings", 256, 0},
    {"no plugin line", "output = x\n", nullptr, nullptr, 0, 0,
     "/v/s.ini: no `plugin = PATH` line: name the plug-in the recorder forwards to"},
    {"an empty file", "", nullptr, nullptr, 0, 0,
     "/v/s.ini: no `plugin = PATH` line: name the plug-in the recorder forwards to"},
    {"an unknown setting", "plugin = p.so\nplugins = q.so\n", nullptr, nullptr, 0, 0,
     "/v/s.ini:2: unknown setting \"plugins\"; the settings are plugin, output, panel_size and "
     "sound_size"},
    {"a line without =", "plugin p.so\n", nullptr, nullptr, 0, 0,
     "/v/s.ini:1: expected `setting = value`, found \"plugin p.so\""},
    {"a setting given twice", "plugin = a.so\n\nplugin = b.so\n", nullptr, nullptr, 0, 0,
     "/v/s.ini:3: plugin is set twice (first on line 1)"},
    {"an empty value", "plugin =\n", nullptr, nullptr, 0, 0, "/v/s.ini:1: plugin needs a value"},
    {"a panel smaller than every host's", "plugin = p.so\npanel_size = 22\n", nullptr, nullptr, 0,
     0, "/v/s.ini:2: panel_size must be a whole number from 23 to 1048576, found \"22\""},
    {"a size that is not a number", "plugin = p.so\nsound_size = 256k\n", nullptr, nullptr, 0, 0,
     "/v/s.ini:2: sound_size must be a whole number from 0 to 1048576, found \"256k\""},
};

TEST(RecorderSettings, EachLineAndEachMistake) {
    for (const settings_case& c : cases) {
        const simhost::settings_result read = simhost::read_settings(c.text, "/v/s.ini", "/v/");
        EXPECT_EQ(read.error, c.error) << c.name;
        // Rows for wrong files stop here, so their zero sizes are never compared.
        if (c.plugin == nullptr) {
            EXPECT_FALSE(read.settings) << c.name;
            continue;
        }
        // Must be an ASSERT: the lines below dereference the settings, which may be empty.
        ASSERT_TRUE(read.settings) << c.name;
        EXPECT_EQ(read.settings->plugin, c.plugin) << c.name;
        EXPECT_EQ(read.settings->output, c.output) << c.name;
        EXPECT_EQ(read.settings->panel_size, c.panel_size) << c.name;
        EXPECT_EQ(read.settings->sound_size, c.sound_size) << c.name;
    }
}

TEST(RecorderSettings, TheFilesBesideTheRecorderAreNamedAfterIt) {
    struct named {
        const char* module;
        const char* settings;
    };
    // Only an extension in the last part of the path is replaced: the dot in the folder b.c stays,
    // and recorder simply gains .ini. The lib prefix is dropped except on Windows, where it is
    // part of the name.
    const named names[] = {
        {"C:\\Train\\simhost_recorder.dll", "C:\\Train\\simhost_recorder.ini"},
        {"C:\\Train\\ats.dll", "C:\\Train\\ats.ini"},
        {"/a/b.c/recorder", "/a/b.c/recorder.ini"},
#if defined(_WIN32)
        {"C:\\Train\\libx.dll", "C:\\Train\\libx.ini"},
#else
        {"/opt/lib/libsimhost_recorder.so", "/opt/lib/simhost_recorder.ini"},
#endif
    };
    for (const named& n : names)
        EXPECT_EQ(simhost::beside_module(n.module, ".ini"), n.settings) << n.module;
}

TEST(RecorderSettings, ARecordingIsNamedByItsMomentAndCounter) {
    // Fields are padded with zeros, so month 6 becomes 06 and counter 12 becomes 012.
    EXPECT_EQ(simhost::recording_name({2025, 6, 1, 9, 3, 7}, 12), "2025-06-01_09-03-07_012.scn");
    EXPECT_EQ(simhost::moment_text({2025, 12, 31, 23, 59, 58}), "2025-12-31 23:59:58");
}

} // namespace
