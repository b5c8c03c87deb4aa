// Calls kept in a file of simhost's own rather than in memory: the trace of a run of millions of
// calls, which the shrinker plays again a stretch at a time.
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
    uint64_t size() const noexcept { return size_; }
    // Why a write or a read failed; empty when none has.
    const std::string& error() const noexcept { return error_; }

    // The calls from `first` on, one at a time, read a buffer at a time. Only one stretch is read
    // at once.
    class stretch {
    public:
        stretch(call_store& store, uint64_t first, uint64_t count);
        bool next(call& out);

    private:
        call_store& store_;
        uint64_t at_;
        uint64_t end_;
    };

    // A stretch read whole.
    std::vector<call> read(uint64_t first, uint64_t count);

private:
    bool flush();
    bool load(uint64_t at); // reads the buffer of calls from `at` on

    os::file_stream file_;
    std::vector<call> buffer_; // calls not yet written, or a window of those read
    uint64_t size_ = 0;
    uint64_t window_ = 0;  // where the buffer read starts
    bool reading_ = false; // whether buffer_ holds calls read
    std::string error_;
};

} // namespace simhost
