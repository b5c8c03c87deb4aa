/*
 * Reads, writes, compares and prints single fields of a VehicleState through the rows of
 * state_fields, so that callers need not know a field's C++ type. A name is looked up to get a
 * row, and the row's offset and type then steer the access. Numbers travel as double, while
 * copying and comparing work on the raw bytes. Lookups return pointers into the constant tables,
 * which stay valid throughout the run, or null.
 */
#include "tools/simhost/module/records.hpp"

#include "tools/simhost/text/numbers.hpp"

#include <cstring>

namespace simhost {

namespace {

// Every row where its id says: the table can be indexed by the id.
constexpr bool in_order() {
    for (std::size_t i = 0; i < state_fields.size(); ++i) {
        if (static_cast<std::size_t>(state_fields[i].id) != i) return false;
    }
    return true;
}
// field_of indexes the table without a check, so a misplaced row must stop the build. A row left
// out does too: the array's last element would then have id 0, not 8.
static_assert(in_order());

template <class T> T read_at(const VehicleState& s, std::size_t offset) noexcept {
    T value{};
    // memcpy avoids aliasing and alignment trouble. T must be the type the row names, or the wrong
    // number of bytes is read.
    std::memcpy(&value, reinterpret_cast<const std::byte*>(&s) + offset, sizeof value);
    return value;
}

template <class T> void write_at(VehicleState& s, std::size_t offset, T value) noexcept {
    std::memcpy(reinterpret_cast<std::byte*>(&s) + offset, &value, sizeof value);
}

std::size_t size_of(const state_field& f) noexcept {
    return f.type == state_field::holds::real64 ? 8 : 4;
}

} // namespace

const state_field* state_field_named(std::string_view name) noexcept {
    for (const state_field& f : state_fields) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

std::string settable_state_names(std::string_view last) {
    std::string names;
    for (const state_field& f : state_fields) {
        if (f.id == state_id::speed) continue; // a `frame` line gives it
        // `last` goes before the table's final row, so " or " ends the list with "sap_pressure or
        // current".
        if (!names.empty()) names += f.id == state_fields.back().id ? last : ", ";
        names.append(f.name);
    }
    return names;
}

double value_of(const VehicleState& s, const state_field& f) noexcept {
    switch (f.type) {
    case state_field::holds::int32:
        return read_at<int32_t>(s, f.offset);
    case state_field::holds::real32:
        return static_cast<double>(read_at<float>(s, f.offset));
    case state_field::holds::real64:
        break;
    }
    return read_at<double>(s, f.offset);
}

void set_value(VehicleState& s, const state_field& f, double value) noexcept {
    switch (f.type) {
    case state_field::holds::int32:
        // The cast cuts toward zero, 2.9 to 2; the value must fit an int32.
        write_at(s, f.offset, static_cast<int32_t>(value));
        return;
    case state_field::holds::real32:
        write_at(s, f.offset, static_cast<float>(value));
        return;
    case state_field::holds::real64:
        write_at(s, f.offset, value);
        return;
    }
}

void copy_field(VehicleState& to, const VehicleState& from, const state_field& f) noexcept {
    // Copying exactly the field's size matters: 8 bytes for a 4-byte field would overwrite what
    // follows.
    std::memcpy(reinterpret_cast<std::byte*>(&to) + f.offset,
                reinterpret_cast<const std::byte*>(&from) + f.offset, size_of(f));
}

bool same_field(const VehicleState& a, const VehicleState& b, const state_field& f) noexcept {
    return std::memcmp(reinterpret_cast<const std::byte*>(&a) + f.offset,
                       reinterpret_cast<const std::byte*>(&b) + f.offset, size_of(f)) == 0;
}

std::string field_text(const VehicleState& s, const state_field& f) {
    switch (f.type) {
    case state_field::holds::int32:
        return std::to_string(read_at<int32_t>(s, f.offset));
    case state_field::holds::real32:
        // Printed as a float, not through value_of: 0.1f widened to double would need the text
        // 0.10000000149011612.
        return exact_text(read_at<float>(s, f.offset));
    case state_field::holds::real64:
        break;
    }
    return exact_text(read_at<double>(s, f.offset));
}

const handle_field* handle_field_named(std::string_view name) noexcept {
    for (const handle_field& h : handle_fields) {
        if (h.name == name) return &h;
    }
    return nullptr;
}

} // namespace simhost
