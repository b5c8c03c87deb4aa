/*
 * Gives a column its title for the text table or CSV, its name for use in a sentence, and its
 * place in the order of columns.
 */
#include "tools/simhost/report/frame_view.hpp"

namespace simhost {

std::string column_title(const column& c, bool csv) {
    switch (c.from) {
    case column::source::panel:
        return csv ? "panel[" + std::to_string(c.index) + "]" : "p" + std::to_string(c.index);
    case column::source::sound:
        return csv ? "sound[" + std::to_string(c.index) + "]" : "s" + std::to_string(c.index);
    case column::source::state:
        break;
    }
    return std::string(field_of(c.field).name);
}

bool column_order(const column& a, const column& b) {
    // Sources sort in the order the enum declares them; within one, fields sort by id and elements
    // by index.
    if (a.from != b.from) return a.from < b.from;
    return a.from == column::source::state ? a.field < b.field : a.index < b.index;
}

std::string column_name(const column& c) {
    if (c.from == column::source::state) return std::string(field_of(c.field).name);
    return (c.from == column::source::panel ? "panel " : "sound ") + std::to_string(c.index);
}

} // namespace simhost
