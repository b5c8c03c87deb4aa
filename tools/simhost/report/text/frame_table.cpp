/*
 * Renders the frames of a drive as an aligned text table or as CSV. section() opens each scenario,
 * row() is then called for each frame in order, and footer() explains the marks of the text table.
 * For each frame values_of() works out the extra columns' texts and whether the output changed,
 * and csv_row() or text_row() prints from them. columns_, previous_, widths_ and values_ are
 * matched by index, and the state kept from frame to frame makes the order of calls matter.
 */
#include "tools/simhost/report/text/frame_table.hpp"

#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

namespace simhost {

namespace {

// The row's pieces appended to its text in place: a row costs no allocation once the text has
// grown to hold one.
void add_int(std::string& out, int64_t value) {
    // The longest int64_t takes 20 characters with its sign, so to_chars can't run out of room.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// Right-aligned in `width` characters.
void add_right(std::string& out, std::string_view text, std::size_t width) {
    // Text longer than the width is written whole, never cut; it pushes the rest of the row to the
    // right.
    if (text.size() < width) out.append(width - text.size(), ' ');
    out += text;
}

// The last character of a cell is kept for the mark, so digits line up with or without it. In a
// width of 5, a changed 3 is "   3*", an unchanged one "   3 " and a missing value "   - ".
void add_cell(std::string& out, const std::optional<int32_t>& value, bool changed, int width) {
    char text[24];
    std::size_t length = 2;
    if (value) {
        // One byte is held back from to_chars for the mark added after the number.
        char* end = std::to_chars(text, text + sizeof text - 1, *value).ptr;
        *end++ = changed ? '*' : ' ';
        length = static_cast<std::size_t>(end - text);
    } else {
        text[0] = '-';
        text[1] = ' ';
    }
    add_right(out, {text, length}, static_cast<std::size_t>(width));
}

// As printf's "%*.*f" writes it.
void add_fixed(std::string& out, double value, int decimals, int width) {
    // The largest double has 309 digits before the point, so with the few decimals asked for here
    // any finite value fits.
    char text[400];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    const std::size_t length = error == std::errc() ? static_cast<std::size_t>(end - text) : 0;
    add_right(out, {text, length}, static_cast<std::size_t>(width));
}

// Quotes inside the text are doubled, as CSV wants: a"b becomes "a""b". Commas and line breaks
// then stay within the field.
void add_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
}

// A missing value leaves the field empty, which keeps it distinct from a 0.
void add_optional(std::string& out, const std::optional<int32_t>& value) {
    if (value) add_int(out, *value);
}

// As wide as the title, but at least 8 for a state field and 3 for an array element, so that short
// titles leave room for the numbers.
std::size_t width(const column& c) {
    return std::max<std::size_t>(column_title(c, false).size(),
                                 c.from == column::source::state ? 8 : 3);
}

// Which of the driver's handles the plug-in changed on this frame.
struct changes {
    bool power, brake, reverser;
    bool any() const noexcept { return power || brake || reverser; }
};

// A handle the driver has not been told counts as unchanged. The test for a value comes first in
// each pair, because it guards the dereference after it.
changes changes_of(const frame_view& v) {
    const told_handles& d = v.row->driver;
    return {d.power && v.out.power != *d.power, d.brake && v.out.brake != *d.brake,
            d.reverser && v.out.reverser != *d.reverser};
}

} // namespace

// The size is read from the member columns_, since the parameter has been moved from by then.
// Members are initialised in the order they are declared, so columns_ must be declared before
// previous_.
frame_table::frame_table(bool csv, std::vector<column> columns, bool automatic, bool changes_only,
                         palette colors)
    : csv_(csv), columns_(std::move(columns)), previous_(columns_.size(), 0), automatic_(automatic),
      changes_only_(changes_only), colors_(colors) {
    for (const column& c : columns_)
        widths_.push_back(width(c));
}

// In CSV the header is returned once, for the first section only. In text only the scenario's
// title is returned here; the column header waits for the next row(), which may first add columns
// to it.
std::string frame_table::section(const std::string& file) {
    first_in_section_ = true;
    if (csv_) {
        if (csv_header_done_) return {};
        csv_header_done_ = true;
        std::string line = "scenario,time_ms,speed,driver_power,driver_brake,driver_reverser,"
                           "power,brake,reverser,const_speed";
        for (const column& c : columns_)
            line += "," + column_title(c, true);
        return line + ",changed,events,failed\n";
    }
    header_due_ = true;
    return colors_.paint("scenario " + file, palette::tone::note) + "\n";
}

// Adds the columns not yet shown, and skips those already there. The three vectors must grow
// together, as they share their indexes.
void frame_table::add_written(const std::vector<column>& written) {
    const std::size_t before = columns_.size();
    for (const column& c : written) {
        if (std::find(columns_.begin(), columns_.end(), c) == columns_.end()) {
            columns_.push_back(c);
            previous_.push_back(0); // the arrays start at 0
            widths_.push_back(width(c));
        }
    }
    // A column is added as soon as the module first writes its element.
    header_due_ = header_due_ || columns_.size() != before;
}

// Fills values_ and compares the frame with the one before. It has to run for each frame, printed
// or not, because it also stores what the next frame is compared with. The first frame of all
// counts as changed, as there is no earlier output.
bool frame_table::values_of(const frame_view& v) {
    bool changed = !last_out_ || std::memcmp(&*last_out_, &v.out, sizeof v.out) != 0;
    values_.resize(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const column& c = columns_[i];
        std::string& text = values_[i];
        text.clear();
        // State fields are shown but never count as a change; otherwise a speed that moves on each
        // frame would defeat changes_only_.
        if (c.from == column::source::state) {
            text += field_text(v.row->state, field_of(c.field));
            continue;
        }
        // The index is not checked here, so a column must name an element that its array has.
        const std::vector<int32_t>& array = c.from == column::source::panel ? *v.panel : *v.sound;
        const int32_t value = array[static_cast<std::size_t>(c.index)];
        changed = changed || value != previous_[i];
        previous_[i] = value;
        add_int(text, value);
    }
    last_out_ = v.out;
    return changed;
}

// Returns a reference to row_, which the next call overwrites, so a caller that keeps the text
// must copy it.
const std::string& frame_table::row(const std::string& file, const frame_view& v,
                                    const std::vector<column>& written) {
    row_.clear();
    // Columns are added before the header is written, so that a header due on this row already
    // names them. CSV never grows, since its header is written only once.
    if (automatic_ && !csv_) add_written(written);
    if (header_due_ && !csv_) row_ += header();
    header_due_ = false;
    // Kept out of the condition below, where an earlier true operand would skip the call and leave
    // the stored values behind.
    const bool output_changed = values_of(v);
    const bool wanted = !changes_only_ || first_in_section_ || output_changed ||
                        !v.row->events.empty() || !v.failures.empty();
    first_in_section_ = false;
    // row_ may already hold a header here, so a frame that is left out gives either that header
    // alone or an empty string.
    if (!wanted) return row_;
    if (csv_) {
        csv_row(file, v);
    } else {
        text_row(v);
    }
    return row_;
}

// The order of the fields must match the header line in section(): ten fixed ones, the extra
// columns, then changed, events and failed.
void frame_table::csv_row(const std::string& file, const frame_view& v) {
    const told_handles& d = v.row->driver;
    std::string& out = row_;
    add_quoted(out, file);
    out += ',';
    add_int(out, v.row->state.time);
    out += ',';
    out += exact_text(v.row->state.speed);
    for (const std::optional<int32_t>& handle : {d.power, d.brake, d.reverser}) {
        out += ',';
        add_optional(out, handle);
    }
    for (const int32_t handle : {v.out.power, v.out.brake, v.out.reverser, v.out.const_speed}) {
        out += ',';
        add_int(out, handle);
    }
    for (const std::string& value : values_) {
        out += ',';
        out += value;
    }
    // The flag covers the driver's handles only; a changed panel or sound element does not set it.
    out += changes_of(v).any() ? ",1," : ",0,";
    add_quoted(out, v.row->events);
    out += ',';
    add_quoted(out, v.failures);
    out += '\n';
}

void frame_table::text_row(const frame_view& v) {
    const told_handles& d = v.row->driver;
    const changes changed = changes_of(v);
    std::string& out = row_;
    // One mark a row: a failed expectation hides the sign for a changed handle, though the * in
    // the cell still shows it.
    out += !v.failures.empty() ? '!' : changed.any() ? '>' : ' ';
    // Milliseconds as seconds: 12345 is written as "   12.345".
    add_fixed(out, v.row->state.time / 1000.0, 3, 9);
    add_fixed(out, v.row->state.speed, 1, 8);
    // The blanks stand under the word "driver" in header(), as those further on stand under
    // "plug-in". Change a width or a gap here and the header must follow.
    out += " |       ";
    add_cell(out, d.power, false, 5);
    add_cell(out, d.brake, false, 5);
    add_cell(out, d.reverser, false, 5);
    out += "|        ";
    // Only these three can carry the *; const_speed has no counterpart among the driver's handles
    // to differ from.
    add_cell(out, v.out.power, changed.power, 5);
    add_cell(out, v.out.brake, changed.brake, 5);
    add_cell(out, v.out.reverser, changed.reverser, 5);
    add_cell(out, v.out.const_speed, false, 5);
    out += '|';
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        out += ' ';
        add_right(out, values_[i], widths_[i]);
        out += ' ';
    }
    out += columns_.empty() ? " " : "| ";
    out += v.row->events;
    if (!v.failures.empty()) {
        if (!v.row->events.empty()) out += ' ';
        out += colors_.paint("FAILED " + v.failures, palette::tone::fail);
    }
    out += '\n';
}

std::string frame_table::footer(const std::string& summary) const {
    // A line of prose would not parse as a CSV row.
    if (csv_) return {};
    return "> and * mark the frames and handles where the plug-in changed the driver's handle; "
           "- is a handle this instance has not been told; ! marks a frame where an "
           "expectation failed.\n" +
           summary;
}

// Uses the same widths_ and the same blank on each side as text_row(), so the titles stand above
// their values.
std::string frame_table::header() const {
    std::string line = "    time_s   speed | driver   P    B    R | plug-in   P    B    R    C |";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        line += ' ';
        add_right(line, column_title(columns_[i], false), widths_[i]);
        line += ' ';
    }
    return line + (columns_.empty() ? " events\n" : "| events\n");
}

} // namespace simhost
