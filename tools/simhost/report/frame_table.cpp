/*
 * Turns the frames of a drive into lines of text, either as an aligned table for a person or as
 * CSV. The caller asks for section when a scenario begins, row for each frame and footer at the
 * end, and prints the strings it gets back. Between rows the table remembers the last outputs and
 * array values, which is how it decides whether a frame changed anything. The text table can gain
 * columns as it goes and then repeats its header, whereas the CSV header is written once, so its
 * columns must be complete before the first section.
 */
#include "tools/simhost/report/frame_table.hpp"

#include "tools/simhost/text/numbers.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace simhost {

namespace {

std::string cell(const std::optional<int32_t>& value, bool changed, int width) {
    // The last character is kept for the mark, so the digits line up whether or not there is a
    // star: 5 in a width of 5 becomes three spaces and "5*" when changed. A handle without a value
    // shows as a dash. Text wider than the column is not cut.
    std::string text = value ? std::to_string(*value) + (changed ? "*" : " ") : "- ";
    if (text.size() < static_cast<std::size_t>(width)) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    }
    return text;
}

std::string right(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string fixed(double value, int decimals, int width) {
    char text[64];
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    return text;
}

std::string csv_quoted(const std::string& text) {
    // Doubles each quote inside the text, so a"b is written as "a""b" and commas or line breaks
    // stay within the one field.
    std::string out = "\"";
    for (const char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string optional_text(const std::optional<int32_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

std::size_t width(const column& c) {
    // Header and rows both take their width from here, which keeps them aligned. State fields get
    // at least 8 characters and array elements at least 3; a longer title widens its column.
    return std::max<std::size_t>(column_title(c, false).size(),
                                 c.from == column::source::state ? 8 : 3);
}

// Which of the driver's handles the plug-in changed on this frame.
struct changes {
    bool power, brake, reverser;
    bool any() const noexcept { return power || brake || reverser; }
};

changes changes_of(const frame_view& v) {
    // A handle the driver has not been told cannot count as changed, as there is nothing to
    // compare it with.
    const told_handles& d = v.row->driver;
    return {d.power && v.out.power != *d.power, d.brake && v.out.brake != *d.brake,
            d.reverser && v.out.reverser != *d.reverser};
}

} // namespace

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
    // Compares the source first, and the enum's own order of panel, sound, state decides it.
    // Reordering that enum would reorder the columns.
    if (a.from != b.from) return a.from < b.from;
    return a.from == column::source::state ? a.field < b.field : a.index < b.index;
}

std::string column_name(const column& c) {
    if (c.from == column::source::state) return std::string(field_of(c.field).name);
    return (c.from == column::source::panel ? "panel " : "sound ") + std::to_string(c.index);
}

frame_table::frame_table(bool csv, std::vector<column> columns, bool automatic, bool changes_only,
                         palette colors)
    : csv_(csv), columns_(std::move(columns)), previous_(columns_.size(), 0), automatic_(automatic),
      changes_only_(changes_only), colors_(colors) {}

std::string frame_table::section(const std::string& file) {
    // Lets the first frame of each scenario through even when only changes are wanted, so every
    // section shows a starting point.
    first_in_section_ = true;
    if (csv_) {
        // Later scenarios add no line of their own to a CSV, since each of its rows names its
        // scenario file.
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

void frame_table::add_written(const std::vector<column>& written) {
    const std::size_t before = columns_.size();
    for (const column& c : written) {
        // written repeats all the elements changed so far on every frame, so those already shown
        // must be skipped.
        if (std::find(columns_.begin(), columns_.end(), c) == columns_.end()) {
            columns_.push_back(c);
            previous_.push_back(0); // the arrays start at 0
        }
    }
    // A column is added as soon as the module first writes its element.
    header_due_ = header_due_ || columns_.size() != before;
}

bool frame_table::values_of(const frame_view& v, std::vector<std::string>& values) {
    // The very first frame has no earlier output and counts as changed. Later ones compare the
    // returned handles byte by byte.
    bool changed = !last_out_ || std::memcmp(&*last_out_, &v.out, sizeof v.out) != 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const column& c = columns_[i];
        if (c.from == column::source::state) {
            // State fields are shown but do not count as a change of output; otherwise a column
            // such as the time would make nearly every frame count.
            values.push_back(field_text(v.row->state, field_of(c.field)));
            continue;
        }
        const std::vector<int32_t>& array = c.from == column::source::panel ? *v.panel : *v.sound;
        const int32_t value = array[static_cast<std::size_t>(c.index)];
        // The loop does not stop at the first change: every value has to be collected and every
        // previous_ entry brought up to date, also for frames that are not printed.
        changed = changed || value != previous_[i];
        previous_[i] = value;
        values.push_back(std::to_string(value));
    }
    last_out_ = v.out;
    return changed;
}

std::string frame_table::row(const std::string& file, const frame_view& v,
                             const std::vector<column>& written) {
    std::string out;
    // New columns must be in place before the header and the values are built, or the row would
    // not match the header above it.
    if (automatic_ && !csv_) add_written(written);
    if (header_due_ && !csv_) out += header();
    header_due_ = false;
    std::vector<std::string> values;
    const bool output_changed = values_of(v, values);
    const bool wanted = !changes_only_ || first_in_section_ || output_changed ||
                        !v.row->events.empty() || !v.failures.empty();
    first_in_section_ = false;
    // A header made due on this frame is still returned when the row itself is left out, because
    // header_due_ has already been cleared.
    if (!wanted) return out;
    return out + (csv_ ? csv_row(file, v, values) : text_row(v, values));
}

std::string frame_table::csv_row(const std::string& file, const frame_view& v,
                                 const std::vector<std::string>& values) const {
    const told_handles& d = v.row->driver;
    // The fields must keep the order of the header line in section: the fixed ones, the extra
    // columns, then changed, events and failed.
    std::string out = csv_quoted(file) + ',' + std::to_string(v.row->state.time) + ',' +
                      exact_text(v.row->state.speed) + ',' + optional_text(d.power) + ',' +
                      optional_text(d.brake) + ',' + optional_text(d.reverser) + ',' +
                      std::to_string(v.out.power) + ',' + std::to_string(v.out.brake) + ',' +
                      std::to_string(v.out.reverser) + ',' + std::to_string(v.out.const_speed);
    for (const std::string& value : values)
        out += ',' + value;
    // This flag says that the plug-in altered a handle the driver was told, which is not the test
    // that values_of makes against the frame before.
    return out + ',' + (changes_of(v).any() ? "1" : "0") + ',' + csv_quoted(v.row->events) + ',' +
           csv_quoted(v.failures) + '\n';
}

std::string frame_table::text_row(const frame_view& v,
                                  const std::vector<std::string>& values) const {
    const told_handles& d = v.row->driver;
    const changes changed = changes_of(v);
    // A failed expectation outranks a changed handle, as there is room for one mark only.
    const char* mark = !v.failures.empty() ? "!" : changed.any() ? ">" : " ";
    // The time is held in milliseconds and shown in seconds, so 12345 appears as 12.345. The
    // spaces after the bars stand under the words driver and plug-in of the header, so both
    // strings have to change together.
    std::string out = mark + fixed(v.row->state.time / 1000.0, 3, 9) +
                      fixed(v.row->state.speed, 1, 8) + " |       " + cell(d.power, false, 5) +
                      cell(d.brake, false, 5) + cell(d.reverser, false, 5) + "|        " +
                      cell(v.out.power, changed.power, 5) + cell(v.out.brake, changed.brake, 5) +
                      cell(v.out.reverser, changed.reverser, 5) +
                      cell(v.out.const_speed, false, 5) + "|";
    for (std::size_t i = 0; i < columns_.size(); ++i)
        out += " " + right(values[i], width(columns_[i])) + " ";
    out += (columns_.empty() ? " " : "| ") + v.row->events;
    if (!v.failures.empty()) {
        out += (v.row->events.empty() ? "" : " ") +
               colors_.paint("FAILED " + v.failures, palette::tone::fail);
    }
    return out + '\n';
}

std::string frame_table::footer(const std::string& summary) const {
    if (csv_) return {};
    return "> and * mark the frames and handles where the plug-in changed the driver's handle; "
           "- is a handle this instance has not been told; ! marks a frame where an "
           "expectation failed.\n" +
           summary;
}

std::string frame_table::header() const {
    // The fixed part is spaced by hand to match text_row, with each letter over the last digit of
    // its column and the place of the star left free.
    std::string line = "    time_s   speed | driver   P    B    R | plug-in   P    B    R    C |";
    for (const column& c : columns_)
        line += " " + right(column_title(c, false), width(c)) + " ";
    return line + (columns_.empty() ? " events\n" : "| events\n");
}

} // namespace simhost
