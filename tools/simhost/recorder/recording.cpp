#include "tools/simhost/recorder/recording.hpp"

#include "tools/simhost/module/records.hpp"
#include "tools/simhost/text/fixed_text.hpp"

#include <algorithm>
#include <cstring>

namespace simhost {

namespace {

using line_text = fixed_text<320>;
using long_text = fixed_text<4096>; // a comment of the header, with paths in it

// Text from elsewhere (a path, an exception's message) inside a comment line: a line break would
// end the comment and start a line the parser refuses.
template <class Text> void add_flat(Text& line, std::string_view text) noexcept {
    for (const char c : text)
        line.add(c == '\n' || c == '\r' ? ' ' : c);
}

// Copies the watched elements of a host array that the call gets, and says whether it got one.
bool snapshot(std::vector<int32_t>& into, const int32_t* array) noexcept {
    if (array == nullptr || into.empty()) return false;
    std::memcpy(into.data(), array, into.size() * sizeof(int32_t));
    return true;
}

// A run of frames a held line counts: its count changes by a store of four bytes, the digits and
// the line break.
constexpr int32_t longest_run = 999;

} // namespace

recording::recording(line_file& out, int32_t panel_size, int32_t sound_size)
    : out_(out), writer_(out, longest_run),
      panel_before_(static_cast<std::size_t>(std::max(panel_size, 0))),
      sound_before_(static_cast<std::size_t>(std::max(sound_size, 0))) {}

void recording::comment(std::string_view text) noexcept {
    long_text line;
    line.add("# ");
    add_flat(line, text);
    writer_.write_line(line.view());
}

void recording::before(const call& c, const int32_t* panel, const int32_t* sound) noexcept {
    ++calls_;
    current_ = c.what;
    if (c.what == entry::Elapse) {
        ++frames_;
        panel_seen_ = (c.flags & call::null_panel) == 0 && snapshot(panel_before_, panel);
        sound_seen_ = (c.flags & call::null_sound) == 0 && snapshot(sound_before_, sound);
    }
    writer_.add(c);
}

void recording::after(const call& c, const call_return& value, const int32_t* panel,
                      const int32_t* sound) noexcept {
    if (c.what == entry::GetPluginVersion && value.has_value) {
        line_text line;
        line.add("# GetPluginVersion returned ")
            .add_hex32(static_cast<uint32_t>(value.handles.brake));
        writer_.write_line(line.view());
        return;
    }
    if (c.what != entry::Elapse || !value.has_value) return;
    const Handles& now = value.handles;
    // Four whole numbers, no padding: one comparison of the whole.
    static_assert(sizeof(Handles) == 4 * sizeof(int32_t));
    const bool changed = !framed_ || std::memcmp(&now, &last_, sizeof(Handles)) != 0;
    if (changed) {
        for (const handle_field& h : handle_fields) {
            line_text line;
            line.add("expect ").add(h.name).add(' ').add_int(now.*h.member);
            writer_.write_line(line.view());
        }
    }
    last_ = now;
    framed_ = true;
    const auto elements = [&](const std::vector<int32_t>& before, const int32_t* array,
                              std::string_view name) {
        // Most frames change nothing: one comparison of the whole says so.
        if (std::memcmp(before.data(), array, before.size() * sizeof(int32_t)) == 0) return;
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (array[i] == before[i]) continue;
            line_text line;
            line.add("expect ").add(name).add(' ').add_int(static_cast<int64_t>(i)).add(' ');
            line.add_int(array[i]);
            writer_.write_line(line.view());
        }
    };
    if (panel_seen_) elements(panel_before_, panel, "panel");
    if (sound_seen_) elements(sound_before_, sound, "sound");
}

template <class Text> void recording::add_place(Text& text) const noexcept {
    text.add(name_of(current_));
    if (current_ == entry::Elapse) {
        text.add(", frame ").add_count(frames_);
    } else {
        text.add(", call ").add_count(calls_);
    }
}

void recording::last_line(std::string_view text) noexcept {
    writer_.finish();
    out_.last_line(text);
}

void recording::fault(std::string_view what) noexcept {
    line_text line;
    line.add("# the plug-in faulted in the call above: ");
    add_flat(line, what);
    line.add(" in ");
    add_place(line);
    last_line(line.view());
}

void recording::escaped(std::string_view what) noexcept {
    line_text line;
    line.add("# an exception escaped from the plug-in in the call above, ");
    add_place(line);
    if (!what.empty()) {
        line.add(": ");
        add_flat(line, what);
    }
    last_line(line.view());
}

void recording::ended() noexcept {
    line_text line;
    line.add("# the process ended in the call above, ");
    add_place(line);
    last_line(line.view());
}

void recording::fault_handled() noexcept {
    line_text line;
    line.add("# the plug-in handled that fault itself, and ");
    add_place(line);
    line.add(" returned");
    last_line(line.view());
}

void recording::stopped(std::string_view why) noexcept {
    line_text line;
    line.add("# ");
    add_flat(line, why);
    last_line(line.view());
}

} // namespace simhost
