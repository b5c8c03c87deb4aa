// A drive as JUnit XML, for CI systems: each expect line a test case, failed with what was found
// or in error when the drive never reached it, and one case for the drive playing to its end.
#pragma once

#include "tools/simhost/report/drive_record.hpp"

#include <string>

namespace simhost {

std::string drive_junit(const drive_record& drive);

} // namespace simhost
