#pragma once
// Folders and files of the controller that the configuration formats use,
// as process-wide settings. The defaults are the controller's own places; a
// test or a sample configuration points them elsewhere.
#include <string>

namespace qzv::parser {

struct QzvParserSettings {
    // The programs folder (ends with "/"): the start-up script and the arm
    // driver's parameter folders live here.
    std::string programsDir = "/root/mnt/programs/";
    // The operator's projects folder (ends with "/").
    std::string projectsDir = "/root/mnt/projects/";
    // The firmware version file the arm driver writes at its start.
    std::string firmwareVersionFile = "/tmp/firmware_armdriver_version.info";
};

QzvParserSettings getParserSettings();
void setParserSettings(const QzvParserSettings& settings);

// The controller's start-up script: programsDir + "run_zarnik_programs.sh".
std::string runZarnikProgramsScriptPath();

}  // namespace qzv::parser
