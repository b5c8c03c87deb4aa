// Text for XML, the one place the reports escape it (the JUnit reports are its readers).
#pragma once

#include <string>
#include <string_view>

namespace simhost {

// Text as XML 1.0 can hold it (what is not UTF-8 or not allowed becomes U+FFFD), escaped for an
// attribute's value or for element content.
std::string xml_escaped(std::string_view text, bool attribute);

// ` name="value"`, the value escaped for an attribute.
std::string xml_attribute(std::string_view name, std::string_view value);

} // namespace simhost
