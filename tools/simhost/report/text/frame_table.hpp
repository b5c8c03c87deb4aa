// The frames of a drive as a table: text for a person, with a row per frame and the columns the
// module writes, or CSV with every real at full precision.
#pragma once

#include "tools/simhost/module/records.hpp"
#include "tools/simhost/report/palette.hpp"
#include "tools/simhost/scenario/plan.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simhost {

// A column besides the handles: an element of a host array, or a field of the vehicle state.
struct column {
    enum class source { panel, sound, state };
    source from = source::panel;
    int32_t index = 0;                   // panel and sound
    state_id field = state_id::location; // state

    bool operator==(const column&) const = default;
};

// "p22" in the text table, "panel[22]" in CSV; a field by its name.
std::string column_title(const column& c, bool csv);

// The panel's elements by index, then the sound array's, then the fields: the order of the
// columns of a CSV, which are known only once the drive is over.
bool column_order(const column& a, const column& b);

// "panel 22", as a sentence names it.
std::string column_name(const column& c);

// One frame as it is shown: what the host reported, what the module returned and wrote, and the
// expectations that failed on it.
struct frame_view {
    const frame_row* row = nullptr;
    Handles out{};
    const std::vector<int32_t>* panel = nullptr;
    const std::vector<int32_t>* sound = nullptr;
    std::string failures; // "failing.scn:5: expect reverser 1: got 0; ..."
};

class frame_table {
public:
    // `automatic`: the text table adds a column for each element the module writes, as it
    // first writes it. A CSV's columns are given, all of them, before its first row.
    frame_table(bool csv, std::vector<column> columns, bool automatic, bool changes_only,
                palette colors);

    // A scenario begins: its own section and header in the text table; in CSV, which has one
    // header, the header before the first.
    std::string section(const std::string& file);

    // The row of a frame, or nothing when only changes are shown and nothing changed. `written`
    // holds the elements the module has changed so far, in the order it first changed them.
    // The text is the table's own, valid until the next row.
    const std::string& row(const std::string& file, const frame_view& v,
                           const std::vector<column>& written);

    // The legend and the summary.
    std::string footer(const std::string& summary) const;

private:
    void add_written(const std::vector<column>& written);
    // Each column's value in the frame; true when a shown value or a handle changed.
    bool values_of(const frame_view& v);
    void csv_row(const std::string& file, const frame_view& v);
    void text_row(const frame_view& v);
    std::string header() const;

    bool csv_;
    std::vector<column> columns_;
    std::vector<int32_t> previous_;   // each column's value on the frame before
    std::vector<std::size_t> widths_; // each column's in the text table
    std::vector<std::string> values_; // each column's text in the row being made
    std::string row_;                 // the row, made in place
    bool automatic_;
    bool changes_only_;
    palette colors_;
    bool csv_header_done_ = false;
    bool first_in_section_ = true;
    bool header_due_ = false;
    std::optional<Handles> last_out_;
};

} // namespace simhost
