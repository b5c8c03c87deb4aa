// The files a command reads and writes, looked at before any work: no output may be one of the
// inputs, no two outputs one file, and every output must be one simhost can write, so that a long
// run never ends in "not written" and never destroys what it was given.
#pragma once

#include <string>
#include <vector>

namespace simhost {

class command_paths {
public:
    // `option` names the path in messages: "--golden", "the module", "the scenario".
    void input(std::string option, std::string path);
    // `noun` names the output in the message of a file that cannot be written: "the report".
    void output(std::string option, std::string noun, std::string path);
    // A folder files are written to, made now when it is not there.
    void folder(std::string option, std::string path);
    // The temporary folder, which the command writes to.
    void temporary();

    // Says on standard error what is wrong with the first path that cannot be, and returns
    // false; true when every output can be written.
    bool ready() const;

private:
    struct named {
        std::string option;
        std::string path;
        bool make = false;  // a folder made when it is not there
        std::string noun{}; // an output's, for messages
    };
    bool apart() const;
    bool writable() const;

    std::vector<named> inputs_;
    std::vector<named> outputs_;
    std::vector<named> folders_;
};

} // namespace simhost
