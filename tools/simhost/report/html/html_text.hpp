// Text for HTML and SVG, the one place the pages escape it.
#pragma once

#include <string>
#include <string_view>

namespace simhost {

// Text for HTML and SVG, element content and attribute values alike: `&<>"'` escaped, and each
// byte that is not well-formed UTF-8, and each control character but tab and newline, as U+FFFD.
std::string html_text(std::string_view text);

} // namespace simhost
