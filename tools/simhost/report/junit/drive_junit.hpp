// drive's JUnit report, written by the one JUnit writer (junit.hpp); drive's outputs include it
// by this name.
#pragma once

#include "tools/simhost/report/junit/junit.hpp"
