// Where the full start looks for nerlo.ini, in its order, read without Qt: both
// quick paths ahead of the application (the hand-over without Qt and the report of
// a start that cannot load its libraries) must look at the same files the full
// start will read, or they would miss a configuration that asks for a log.
//
// Threading: a pure function of the environment, any thread.
#pragma once

#include <string>
#include <vector>

namespace configurationsearch {

// NERLO_CONFIG_INI when set, then "./nerlo.ini", then nerlo.ini and nerlo.ini.txt
// in the home folder. A candidate may be empty or missing; the caller passes over
// what is not a regular file.
std::vector<std::string> candidatePaths();

} // namespace configurationsearch
