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
  bool help = false;    ///< "-h" or "--help" anywhere: only the help text is wanted
};

/// The usage line printed after a command-line error.
extern const char* const k_helmsmanUsage;
/// The text "-h" and "--help" print on standard output: the usage line and what the arguments mean.
extern const char* const k_helmsmanHelp;

/// Reads the arguments after the program name. "-h" or "--help" among them
/// sets out->help and returns true (nothing else is read). On a missing
/// argument, an unknown third argument or more than three arguments, writes
/// the reason and the usage line to err and returns false.
bool parseHelmsmanCommandLine(const std::vector<std::string>& args, HelmsmanCommandLine* out, std::ostream& err);

}  // namespace qzv
