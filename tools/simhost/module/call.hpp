// One call of an entry point with its arguments: the unit simhost plays, records and replays.
#pragma once

#include "interface/host_records.hpp"
#include "tools/simhost/module/entry.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace simhost {

struct call {
    enum flag : uint8_t {
        null_panel = 1, // Elapse gets a null panel pointer
        null_sound = 2, // Elapse gets a null sound pointer
    };

    entry what = entry::Elapse;
    uint8_t flags = 0;
    uint16_t reserved = 0;
    int32_t tag = 0; // where the call comes from: a scenario line, or 0

    // The arguments, as the record or the integer the entry point takes.
    template <class T> T get() const noexcept {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(args_));
        T value{};
        std::memcpy(&value, args_.data(), sizeof(T));
        return value;
    }
    template <class T> void set(const T& value) noexcept {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof(args_));
        args_.fill(std::byte{0});
        std::memcpy(args_.data(), &value, sizeof(T));
    }

    // One argument of a record, by its offset in it.
    template <class T> T get_at(std::size_t offset) const noexcept {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        if (offset + sizeof(T) <= args_.size())
            std::memcpy(&value, args_.data() + offset, sizeof(T));
        return value;
    }
    template <class T> void set_at(std::size_t offset, const T& value) noexcept {
        static_assert(std::is_trivially_copyable_v<T>);
        if (offset + sizeof(T) <= args_.size())
            std::memcpy(args_.data() + offset, &value, sizeof(T));
    }

    // A call without arguments, and one with its argument or record.
    static call of(entry what) noexcept {
        call c;
        c.what = what;
        return c;
    }
    template <class T> static call with(entry what, const T& value) noexcept {
        call c = of(what);
        c.set(value);
        return c;
    }

private:
    std::array<std::byte, sizeof(VehicleState)> args_{};
};
static_assert(std::is_trivially_copyable_v<call>);
static_assert(sizeof(call) == 48);

// Two values alike bit for bit: a NaN is the same NaN, and 0 is not -0.
template <class T> bool same_bits(const T& a, const T& b) noexcept {
    // A value of a word's size compared as one word: a byte at a time is what a recording's
    // frame would spend most of its comparisons on.
    if constexpr (sizeof(T) == sizeof(uint64_t)) {
        return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
    } else if constexpr (sizeof(T) == sizeof(uint32_t)) {
        return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
    } else {
        using bytes = std::array<std::byte, sizeof(T)>;
        return std::bit_cast<bytes>(a) == std::bit_cast<bytes>(b);
    }
}

// Two calls alike in what the module is given: the entry point, the arguments bit for bit and a
// frame's null pointers. Where a call came from (its tag) does not count.
inline bool same_call(const call& a, const call& b) noexcept {
    using bytes = std::array<std::byte, sizeof(VehicleState)>;
    return a.what == b.what && a.flags == b.flags && same_bits(a.get<bytes>(), b.get<bytes>());
}

// The call of an entry point with the ordinary arguments a host would pass: a spec of 8 brake and
// 5 power notches with the ATS notch at 4, handles in the middle of their ranges, key 4, a type-99
// beacon. Every entry point has a row; the compiler says when one is missing.
call ordinary_call(entry e) noexcept;

// The spec ordinary_call reports.
inline constexpr VehicleSpec ordinary_spec = {8, 5, 4, 6, 4};

// What a call returned: Elapse's handles, or GetPluginVersion's result in `handles.brake`.
struct call_return {
    bool has_value = false;
    Handles handles{};
    // How the function kept the calling convention, where the caller can tell (32-bit Windows,
    // where the function pops its own arguments): the bytes it popped, the bytes of arguments it
    // was given, and the callee-saved registers it did not give back as it found them (a bit
    // each: ebx, esi, edi, ebp). Elsewhere always as it should be.
    uint32_t popped = 0;
    uint32_t argument_bytes = 0;
    uint8_t changed_registers = 0;

    // Whether the function kept the calling convention, as far as the caller can tell: one fold
    // of the fields, cheap enough for after every call.
    bool kept_convention() const noexcept {
        return ((popped ^ argument_bytes) | changed_registers) == 0;
    }
};

// What is wrong with how the function of `e` kept the calling convention, and how to mend it
// ("SetPower left 4 bytes on the stack: ..."); empty when nothing is.
std::string convention_finding(entry e, const call_return& r);

// Makes the call through the module's entry points, the one place where a call reaches its
// function: Elapse gets `panel` and `sound`, or null where the call's flags say so. Whatever the
// module throws goes on to the caller.
call_return invoke(const entry_points& api, const call& c, int32_t* panel, int32_t* sound);

} // namespace simhost
