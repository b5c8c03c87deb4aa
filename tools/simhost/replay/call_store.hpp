// Calls kept in a file of simhost's own rather than in memory: the trace of a run of millions of
// calls, which the shrinker plays again a stretch at a time, and the calls both modules of a diff
// are given.
#pragma once

#include "tools/simhost/module/call.hpp"
#include "tools/simhost/os/file_stream.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

class call_store {
public:
    // The file; false, with `error`, when it cannot be made.
    bool open(std::string& error);

    // Appends a call (a buffer at a time); false once a write has failed.
    bool add(const call& c);
    // Writes what the buffer holds: the calls added are read only once flushed.
    bool flush();
    uint64_t size() const noexcept { return size_; }
    // Why a write or a read failed; empty when none has.
    const std::string& error() const noexcept { return error_; }

    // The `count` calls from `first` on, one at a time, read a buffer at a time. Stretches may be
    // read by several threads at once, once the calls are flushed.
    class stretch {
    public:
        stretch(call_store& store, uint64_t first, uint64_t count);
        bool next(call& out);

    private:
        call_store& store_;
        uint64_t at_;
        uint64_t end_;
        std::vector<call> buffer_;
        uint64_t window_ = 0; // the first call the buffer holds
    };

    // A stretch read whole.
    std::vector<call> read(uint64_t first, uint64_t count);

private:
    os::file_stream file_;
    std::vector<call> buffer_; // calls not yet written
    uint64_t size_ = 0;
    uint64_t written_ = 0;
    std::string error_;
};

} // namespace simhost
