// What the recorder's settings file says, and the names of the files beside the recorder: the
// settings, the log, and each session's recording.
#pragma once

#include "interface/host_records.hpp"
#include "tools/simhost/os/recorder_files.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace simhost {

struct recorder_settings {
    std::string plugin; // the module to forward to, as the file's folder makes it
    std::string output; // the folder the recordings go to
    // How many elements of the host's arrays the recorder compares before and after each frame.
    // The interface promises only ATS_PANEL_MIN_ELEMENTS of the panel and nothing of the sound
    // array; the file may say more when the user knows the host's sizes.
    int32_t panel_size = ATS_PANEL_MIN_ELEMENTS;
    int32_t sound_size = 0;
    bool sizes_given = false; // the file said either size
};

struct settings_result {
    std::optional<recorder_settings> settings;
    std::string error; // one line: where, what is wrong, and what to write instead
};

// Reads the settings file's text. `file` names it in messages; `folder` is its folder, with its
// trailing separator, against which relative paths are taken. Lines are `key = value`; `#` and
// `;` start comment lines. `plugin` is required; `output` defaults to a `recordings` folder beside
// the file; `panel_size` and `sound_size` are optional.
settings_result read_settings(std::string_view text, const std::string& file,
                              const std::string& folder);

// `path` as it is, when absolute ("/x", "\\x", "C:\x"), or else taken in `folder`.
std::string resolved_path(const std::string& path, const std::string& folder);

// The folder of a file's path, up to and with its last separator ("" when there is none).
std::string folder_of(const std::string& path);

// The files named after the recorder at `module_path`, beside it: its file name without the
// extension, and without the "lib" a native build adds, with `suffix` (".ini", ".log").
std::string beside_module(const std::string& module_path, std::string_view suffix);

// "2025-06-01_14-03-22_001.scn": a session's recording, by when it began and a counter that tells
// apart sessions begun in the same second.
std::string recording_name(const os::local_moment& when, unsigned counter);

// "2025-06-01 14:03:22".
std::string moment_text(const os::local_moment& when);

} // namespace simhost
