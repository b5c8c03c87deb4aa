/*
 * Writes the frames of a drive to a scratch file as compact records and plays them back in the
 * same order. Each record is a fixed header followed by the events text, the failures text and the
 * array elements that changed since the frame before. Writing and reading both start from arrays
 * of zeros, so applying the changes record by record rebuilds the full arrays. Call open before
 * frames are added; replay flushes what is still buffered and then reads from the start.
 */
#include "tools/simhost/report/frame_spool.hpp"

#include "tools/simhost/os/files.hpp"

#include <algorithm>
#include <cstring>

namespace simhost {

namespace {

// A frame on disk: this, then the events, the failures and the changed elements.
struct spooled_frame {
    VehicleState state;
    Handles out;
    int32_t driver[3]; // power, brake, reverser
    // Tells a handle that was told 0 from one never told, as driver holds 0 for both. Power and
    // reverser told but not brake gives 1 + 4 = 5.
    uint32_t told;     // bit i: driver[i] has been told
    uint32_t scenario;
    uint32_t events;   // bytes
    uint32_t failures; // bytes
    uint32_t changes;  // spooled_change records
};

struct spooled_change {
    int32_t sound; // 0 the panel, 1 the sound array
    int32_t index;
    int32_t value;
};

// One mebibyte: the fill at which add writes the buffer out, and the size of each read on the way
// back.
constexpr std::size_t flush_at = std::size_t{1} << 20;

template <class T> void put(std::string& to, const T& value) {
    // Copies the raw bytes, padding included, so T must be trivially copyable and the reader must
    // use the same struct layout.
    to.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads the spool back a buffer at a time.
class spool_reader {
public:
    explicit spool_reader(os::file_stream& file) : file_(file) {}

    bool take(void* into, std::size_t size) {
        auto* out = static_cast<char*>(into);
        // A value may straddle two buffers, so it is copied in pieces, refilling whenever the
        // buffer is used up. A read that yields nothing while bytes are still wanted makes the
        // whole take fail.
        while (size > 0) {
            if (at_ == buffer_.size()) {
                buffer_.resize(flush_at);
                buffer_.resize(file_.read(buffer_.data(), buffer_.size()));
                at_ = 0;
                if (buffer_.empty()) return false;
            }
            const std::size_t n = std::min(size, buffer_.size() - at_);
            std::memcpy(out, buffer_.data() + at_, n);
            out += n;
            at_ += n;
            size -= n;
        }
        return true;
    }

    bool take(std::string& text, std::size_t size) {
        text.resize(size);
        // An empty text needs no read, so it succeeds even at the very end of the file.
        return size == 0 || take(text.data(), size);
    }

private:
    os::file_stream& file_;
    std::string buffer_;
    std::size_t at_ = 0;
};

} // namespace

frame_spool::frame_spool(int32_t panel_size, int32_t sound_size)
    : panel_(static_cast<std::size_t>(panel_size), 0),
      sound_(static_cast<std::size_t>(sound_size), 0) {}

bool frame_spool::open(std::string& error) {
    file_ = os::file_stream::scratch(error);
    return static_cast<bool>(file_);
}

void frame_spool::add(std::size_t scenario, const frame_view& v,
                      const std::vector<column>& written) {
    std::vector<spooled_change> changes;
    for (const column& c : written) {
        // State fields need no change record, since the whole state goes into every frame's
        // header.
        if (c.from == column::source::state) continue;
        const bool sound = c.from == column::source::sound;
        const auto i = static_cast<std::size_t>(c.index);
        const int32_t now = (sound ? *v.sound : *v.panel)[i];
        int32_t& before = (sound ? sound_ : panel_)[i];
        if (now == before) continue;
        // Must be updated with each change recorded: the next frame is compared with this value,
        // and replay applies only the differences. An element that goes from 5 back to 0 is
        // therefore recorded too.
        before = now;
        changes.push_back({sound ? 1 : 0, c.index, now});
    }
    const told_handles& d = v.row->driver;
    spooled_frame f{};
    f.state = v.row->state;
    f.out = v.out;
    f.driver[0] = d.power.value_or(0);
    f.driver[1] = d.brake.value_or(0);
    f.driver[2] = d.reverser.value_or(0);
    f.told = (d.power ? 1u : 0u) | (d.brake ? 2u : 0u) | (d.reverser ? 4u : 0u);
    f.scenario = static_cast<uint32_t>(scenario);
    f.events = static_cast<uint32_t>(v.row->events.size());
    f.failures = static_cast<uint32_t>(v.failures.size());
    f.changes = static_cast<uint32_t>(changes.size());
    put(buffer_, f);
    buffer_ += v.row->events;
    buffer_ += v.failures;
    for (const spooled_change& c : changes)
        put(buffer_, c);
    ++frames_;
    if (buffer_.size() >= flush_at) flush();
}

void frame_spool::flush() {
    // After the first failed write nothing more is written, but the buffer is still emptied so
    // that memory does not grow. The error waits in error_ until replay reports it.
    if (error_.empty() && file_ && !buffer_.empty()) file_.write(buffer_, error_);
    buffer_.clear();
}

bool frame_spool::replay(const frame_sink& each, std::string& error) {
    flush();
    if (!error_.empty()) {
        // A write that failed on the way (a full disk) names the folder the frames are kept in.
        error = "cannot keep the drive's frames in the temporary folder " +
                os::temporary_directory() + ": " + error_;
        return false;
    }
    if (!file_.rewind(error)) return false;
    spool_reader reader(file_);
    std::vector<int32_t> panel(panel_.size(), 0);
    std::vector<int32_t> sound(sound_.size(), 0);
    frame_row row;
    // The view points at these locals, which are overwritten frame by frame, so the sink must copy
    // whatever it wants to keep.
    frame_view v{&row, {}, &panel, &sound, {}};
    for (uint64_t n = 0; n < frames_; ++n) {
        // The reads must follow the order in which add wrote: header, events, failures, changes.
        // The lengths come from the header, so one wrong size would shift everything after it.
        spooled_frame f{};
        if (!reader.take(&f, sizeof f) || !reader.take(row.events, f.events) ||
            !reader.take(v.failures, f.failures)) {
            error = "the drive's frames cannot be read back";
            return false;
        }
        for (uint32_t i = 0; i < f.changes; ++i) {
            spooled_change c{};
            if (!reader.take(&c, sizeof c)) {
                error = "the drive's frames cannot be read back";
                return false;
            }
            (c.sound != 0 ? sound : panel)[static_cast<std::size_t>(c.index)] = c.value;
        }
        row.state = f.state;
        row.driver.power = (f.told & 1u) != 0 ? std::optional<int32_t>(f.driver[0]) : std::nullopt;
        row.driver.brake = (f.told & 2u) != 0 ? std::optional<int32_t>(f.driver[1]) : std::nullopt;
        row.driver.reverser =
            (f.told & 4u) != 0 ? std::optional<int32_t>(f.driver[2]) : std::nullopt;
        v.out = f.out;
        each(f.scenario, v);
    }
    return true;
}

} // namespace simhost
