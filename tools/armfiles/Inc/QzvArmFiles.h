#pragma once
// The arm's files for both programs, made from its one description
// (config/sample/ARM0001/arm_description.xml for the sample arm): the safety
// board's parameter file (plain and scrambled, with its CRC reference taken by
// the arm driver's own parameter model), the seven joint files (plain and
// scrambled), the safety functions file, and helmsman's robot model, URDF and
// joint drive file. The same description always gives the same bytes, so the
// shipped files can be compared with what the description makes.
#include <string>
#include <vector>

namespace qzv::armfiles {

struct ArmFile {
  std::string path;  // relative to the configuration root (config/sample/)
  std::string text;
};

// The files made from the description's text, in a fixed order. False, with
// the reason in `why` (the element and the value at fault), for a description
// that does not describe a physical seven-joint arm.
[[nodiscard]] bool MakeArmFiles(const std::string& descriptionXml, std::vector<ArmFile>* files, std::string* why);

}  // namespace qzv::armfiles
