// The frames of a drive as a table: text for a person, with a row per frame and the columns the
// module writes, or CSV with every real at full precision.
#pragma once

#include "tools/simhost/report/frame_view.hpp"
#include "tools/simhost/report/palette.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simhost {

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
