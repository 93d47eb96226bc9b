// Makes the arm's files for both programs from its one description:
//
//   qzv_arm_files DESCRIPTION ROOT
//
// e.g. qzv_arm_files config/sample/ARM0001/arm_description.xml config/sample
// writes, beneath ROOT, the arm driver's safety board, joint and safety
// functions files (plain and scrambled) and helmsman's robot model, URDF and
// joint drive file (tools/armfiles/Inc/QzvArmFiles.h). Each file is written to
// a temporary file beside it and renamed into place; the folders must exist.
// Nothing is written when the description does not describe the arm.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "QzvArmFiles.h"

namespace {

bool writeWhole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp-armfiles";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qzv_arm_files DESCRIPTION ROOT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "qzv_arm_files: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<qzv::armfiles::ArmFile> files;
  std::string why;
  if (!qzv::armfiles::MakeArmFiles(text.str(), &files, &why)) {
    std::cerr << "qzv_arm_files: " << argv[1] << ": " << why << "\n";
    return 1;
  }
  const std::string root = std::string(argv[2]) + "/";
  for (const auto& f : files) {
    if (!writeWhole(root + f.path, f.text)) {
      std::cerr << "qzv_arm_files: cannot write " << root + f.path << "\n";
      return 1;
    }
    std::cout << root + f.path << "\n";
  }
  return 0;
}
