#pragma once
// helmsman's command line: <configuration path> <robot file> [noCli].
#include <ostream>
#include <string>
#include <vector>

namespace qzv {

struct HelmsmanCommandLine {
  std::string cfgPath;  ///< ends with '/'
  std::string cfgFile;
  bool console = true;  ///< false with the third argument "noCli"
};

/// The usage line printed after a command-line error.
extern const char* const k_helmsmanUsage;

/// Reads the arguments after the program name. On a missing argument, "-h",
/// "--help", an unknown third argument or more than three arguments, writes
/// the reason and the usage line to err and returns false.
bool parseHelmsmanCommandLine(const std::vector<std::string>& args, HelmsmanCommandLine* out, std::ostream& err);

}  // namespace qzv
