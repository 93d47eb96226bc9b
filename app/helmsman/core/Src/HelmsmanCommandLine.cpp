/*
 * Turns the argument list into a HelmsmanCommandLine, or writes the reason and the usage text to
 * the given stream. A help request is looked for first, then the argument count, the third word
 * and empty strings are checked. The path and console fields are written only once those checks
 * pass, so a refusal leaves the output as the caller passed it.
 */
#include "HelmsmanCommandLine.h"

namespace qzv {

const char* const k_helmsmanUsage =
    "Usage: helmsman <configuration path> <robot file> [noCli]\n"
    "  e.g. helmsman config/sample/specs/ simulatedCell.xml   (noCli: no console)\n";

const char* const k_helmsmanHelp =
    "Usage: helmsman <configuration path> <robot file> [noCli]\n"
    "  e.g. helmsman config/sample/specs/ simulatedCell.xml   (noCli: no console)\n"
    "\n"
    "  <configuration path>  the configuration folder (with commCfg.prototxt and the specs tree)\n"
    "  <robot file>          the robot configuration file inside it (or its absolute path)\n"
    "  noCli                 no console on the standard input\n"
    "  -h, --help            prints this text\n"
    "\n"
    "The end (SIGINT, SIGTERM, SIGHUP): the control cycle goes on and stops a running motion as\n"
    "the operator's stop does (the stop primitive's deceleration); it commands the arm's planned\n"
    "end once every joint has stayed slower than 1 deg/s for 20 arm states, or after the arm's\n"
    "stop time when it is not (the safety board's cat1_cat2_deceleration_time, at most 2 s;\n"
    "without it the 704 cycles (0.704 s) of the safety board's category-1 stop), then ends once\n"
    "the arm's state shows its brakes engaged, 1 s after the planned end at most; both times\n"
    "count the arm's states (1 ms each). Arm states that stop coming end it within 1 s. With a\n"
    "fault latched or the arm driver lost the planned end is commanded at once.\n";

bool parseHelmsmanCommandLine(const std::vector<std::string>& args, HelmsmanCommandLine* out, std::ostream& err) {
  auto refuse = [&err](const std::string& reason) {
    err << reason << '\n' << k_helmsmanUsage;
    return false;
  };
  // Runs before the count check, so a help flag wins in any position, even among too many or too
  // few arguments.
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      out->help = true;
      return true;
    }
  }
  // The list starts at the configuration path, without the program name. Checking the count first
  // makes the indexing below valid.
  if (args.size() < 2) return refuse("Please define the config file path and file name!");
  if (args.size() > 3) return refuse("Too many arguments: " + args[3] + " is not expected");
  if (args.size() == 3 && args[2] != "noCli") {
    return refuse("Unknown option " + args[2] + " (the only option is noCli)");
  }
  if (args[0].empty() || args[1].empty()) return refuse("Please define the config file path and file name!");
  out->cfgPath = args[0];
  // back() needs a non-empty string, which the check above guarantees. "config/specs" becomes
  // "config/specs/", and a path already ending in a slash is kept.
  if (out->cfgPath.back() != '/') out->cfgPath += '/';
  out->cfgFile = args[1];
  // Three arguments can only mean noCli here, so the count alone decides.
  out->console = args.size() == 2;
  return true;
}

}  // namespace qzv
