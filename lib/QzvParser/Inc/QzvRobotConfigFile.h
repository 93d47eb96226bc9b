#pragma once
// Where the robot configuration file named on helmsman's command line lies.
#include <string>

namespace qzv {

/// The robot configuration file: fileName itself when it is an absolute path, else the
/// file of that name inside the configuration folder (configPath ends with '/').
inline std::string robotConfigFilePath(const std::string& configPath, const std::string& fileName) {
    if (!fileName.empty() && fileName.front() == '/') return fileName;
    return configPath + fileName;
}

}  // namespace qzv
