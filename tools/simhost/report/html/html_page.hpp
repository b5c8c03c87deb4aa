// simhost's pages: one self-contained HTML file (its style and its little script inline, no file,
// font or script from anywhere else), written from one template. The charts in it are SVG, so the
// page reads, prints and can be searched without its script; the script adds zoom and a read-out
// of the values under the pointer.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace simhost {

// `text` with each {{name}} replaced by its value, as given (already HTML); an unknown name is
// left as it is.
std::string filled(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// The whole page: its title (text) and its body (HTML), with the page's style and script.
std::string html_page(std::string_view title, std::string_view body);

} // namespace simhost
