// simhost's names and units of the host's fields, against the interface header's own words: the
// header says each field's unit as "[unit]" at the start of its comment, and simhost's table
// (module/records.hpp) must say the same, field for field.
#include "tools/simhost/module/records.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Each field of the header's struct `name`, with the unit its comment gives.
std::map<std::string, std::string> header_fields(const std::string& name) {
    std::ifstream file(SIMHOST_INTERFACE_HEADER);
    std::stringstream text;
    text << file.rdbuf();
    const std::string header = text.str();
    const std::size_t start = header.find("typedef struct " + name + " {");
    const std::size_t end = header.find("} " + name + ";", start);
    std::map<std::string, std::string> fields;
    if (start == std::string::npos || end == std::string::npos) return fields;
    const std::string body = header.substr(start, end - start);
    const std::regex field(R"((?:int32_t|float|double) +(\w+); +/\* \[([^\]]+)\])");
    for (std::sregex_iterator i(body.begin(), body.end(), field), last; i != last; ++i)
        fields[(*i)[1]] = (*i)[2];
    return fields;
}

TEST(Records, TheStateFieldsAreTheHeadersWithItsUnits) {
    const std::map<std::string, std::string> header = header_fields("VehicleState");
    ASSERT_EQ(header.size(), simhost::state_fields.size()) << SIMHOST_INTERFACE_HEADER;
    for (const simhost::state_field& f : simhost::state_fields) {
        const auto found = header.find(std::string(f.name));
        ASSERT_NE(found, header.end()) << f.name << " is not a field of the header's VehicleState";
        EXPECT_EQ(found->second, f.unit) << f.name;
    }
}

TEST(Records, TheHandlesAreTheHeaders) {
    const std::map<std::string, std::string> header = header_fields("Handles");
    ASSERT_EQ(header.size(), simhost::handle_fields.size()) << SIMHOST_INTERFACE_HEADER;
    for (const simhost::handle_field& h : simhost::handle_fields)
        EXPECT_TRUE(header.contains(std::string(h.name))) << h.name;
}

} // namespace
