// What a module writes is kept in bounded form: the first and the last 64 KB, with what was left
// out said between them.
#include "tools/simhost/supervise/module_output.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ModuleOutput, KeepsTheHeadAndTheTail) {
    simhost::module_output out;
    const std::string head(simhost::module_output::kept, 'h');
    const std::string middle(1000, 'm');
    const std::string tail(simhost::module_output::kept, 't');
    out.append(head.data(), head.size());
    for (int i = 0; i < 3; ++i)
        out.append(middle.data(), middle.size());
    out.append(tail.data(), tail.size());
    EXPECT_EQ(out.total(), head.size() + 3000 + tail.size());
    EXPECT_EQ(out.left_out(), 3000u);
    EXPECT_EQ(out.tail(), tail);
    const std::string text = out.text();
    EXPECT_EQ(text.find('m'), std::string::npos);
    EXPECT_NE(text.find("[... 3,000 bytes left out ...]"), std::string::npos);
}

TEST(ModuleOutput, TheTailIsTheLastBytesInOrder) {
    simhost::module_output out;
    const std::string head(simhost::module_output::kept, '.');
    out.append(head.data(), head.size());
    std::string all;
    for (int i = 0; i < 20000; ++i) {
        const std::string piece = std::to_string(i) + "\n";
        out.append(piece.data(), piece.size());
        all += piece;
    }
    EXPECT_EQ(out.tail(), all.substr(all.size() - simhost::module_output::kept));
}

TEST(ModuleOutput, EachLineMarked) {
    simhost::module_output out;
    out.append("one\ntwo\nthree", 13);
    EXPECT_EQ(out.marked("m| "), "m| one\nm| two\nm| three\n");
    EXPECT_EQ(out.marked("m| ", 1), "m| one\nm| [... 1 line left out ...]\nm| three\n");
}

// A line of the module's cannot pass for one of simhost's: no carriage return back over the
// mark, no escape sequence; a tab and a line that ends in CR LF stay as they read.
TEST(ModuleOutput, AMarkedLineShowsWhatCouldHideTheMark) {
    simhost::module_output out;
    const std::string text = "\rPASS  version\n\x1b[1A\x1b[2KFAIL\nkey\tvalue\r\n";
    out.append(text.data(), text.size());
    EXPECT_EQ(out.marked("m| "), "m| \\rPASS  version\nm| \\e[1A\\e[2KFAIL\nm| key\tvalue\n");
}

} // namespace
