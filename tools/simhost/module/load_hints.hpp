// Why a module cannot be used, said so that its author can mend it: built for the other
// architecture or the other system, needing a library this system lacks, or exporting its
// functions by decorated or C++ names instead of the plain ones.
#pragma once

#include "tools/simhost/module/module_file.hpp"

#include <string>
#include <vector>

namespace simhost {

// What this simhost loads: its file format, word size and machine.
module_file own_module_kind();

// The reason a module did not load, from the system's reason and what its file says (`file` as
// read, or null when it could not be), with what to do about it. `missing`: the libraries it
// needs that cannot be found, when the system does not name them itself.
std::string load_failure_hint(const std::string& path, const std::string& system_reason,
                              const module_file* file, const module_file& own,
                              const std::vector<std::string>& missing);

// What the module exports in place of the entry points it lacks by their plain names, and how to
// mend it ("they are exported with the stdcall decoration (_Elapse@52): ..."); empty when
// nothing like them is exported.
std::string missing_exports_hint(const std::vector<std::string>& missing,
                                 const std::vector<std::string>& exports);

} // namespace simhost
