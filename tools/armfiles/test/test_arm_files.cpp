// The sample arm's files are what its one description makes (byte for byte),
// and a description of an arm that cannot exist makes none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QzvArmFiles.h"
#include "QzvTempDir.h"

namespace fs = std::filesystem;
using qzv::armfiles::ArmFile;
using qzv::armfiles::MakeArmFiles;

namespace {

const std::string kSample = QZV_SAMPLE_CONFIG_DIR;
const std::string kDescription = kSample + "ARM0001/arm_description.xml";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first line in which two texts differ, for the failure message.
std::string firstDifference(const std::string& shipped, const std::string& made) {
  std::istringstream a(shipped), b(made);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool ha = static_cast<bool>(std::getline(a, la)), hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "no line differs";
    if (la != lb || ha != hb)
      return "line " + std::to_string(line) + ": shipped \"" + (ha ? la : "<end>") + "\", made \"" +
             (hb ? lb : "<end>") + "\"";
  }
}

std::vector<ArmFile> sampleFiles() {
  std::vector<ArmFile> files;
  std::string why;
  EXPECT_TRUE(MakeArmFiles(readFile(kDescription), &files, &why)) << why;
  return files;
}

}  // namespace

// Every file of the arm that either program reads is made from the description;
// one edited by hand (or a description edited without making the files) fails here.
TEST(ArmFiles, TheShippedFilesAreWhatTheDescriptionMakes) {
  const std::vector<ArmFile> files = sampleFiles();
  std::vector<std::string> paths;
  for (const ArmFile& f : files) {
    paths.push_back(f.path);
    const std::string shipped = readFile(kSample + f.path);
    EXPECT_TRUE(shipped == f.text) << f.path << " differs from what " << kDescription << " makes ("
                                   << firstDifference(shipped, f.text) << "); run qzv_arm_files " << kDescription
                                   << " " << kSample;
  }
  const std::vector<std::string> expected = {
      "ARM0001/plain/safety_board.xml", "ARM0001/safety_board.bin", "ARM0001/plain/joint1.xml", "ARM0001/joint1.bin",
      "ARM0001/plain/joint2.xml",       "ARM0001/joint2.bin",       "ARM0001/plain/joint3.xml", "ARM0001/joint3.bin",
      "ARM0001/plain/joint4.xml",       "ARM0001/joint4.bin",       "ARM0001/plain/joint5.xml", "ARM0001/joint5.bin",
      "ARM0001/plain/joint6.xml",       "ARM0001/joint6.bin",       "ARM0001/plain/joint7.xml", "ARM0001/joint7.bin",
      "ARM0001/safety.xml",             "specs/robot/zk7fs.xml",    "specs/robot/zk7fs.urdf",   "specs/safety/jointParams.xml"};
  EXPECT_EQ(paths, expected);
}

// The tool writes the same files beneath the root it is given.
TEST(ArmFiles, TheToolWritesWhatTheDescriptionMakes) {
  qzv::test::TempDir root("armfiles_tool");
  for (const char* d : {"ARM0001/plain", "specs/robot", "specs/safety"}) fs::create_directories(root + d);
  const std::string command = std::string(QZV_ARM_FILES_TOOL) + " " + kDescription + " " + root.str() + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const ArmFile& f : sampleFiles()) EXPECT_TRUE(readFile(root + f.path) == f.text) << f.path;
  const std::string bad = root + "bad.xml";
  std::ofstream(bad) << "<arm/>";
  fs::remove(root + "ARM0001/safety.xml");
  EXPECT_NE(std::system((std::string(QZV_ARM_FILES_TOOL) + " " + bad + " " + root.str() + " 2>/dev/null").c_str()), 0);
  EXPECT_FALSE(fs::exists(root + "ARM0001/safety.xml")) << "a refused description writes nothing";
}

// A description of a body or a joint that cannot exist, or one whose text would
// make a file that cannot be read, is refused with the element and value at fault.
TEST(ArmFiles, RefusesAnArmThatCannotExistOrFilesThatCannotBeRead) {
  const std::string sample = readFile(kDescription);
  struct Case {
    const char* from;
    const char* to;
    const char* why;
  } cases[] = {
      {"mass=\"2.6\" center_of_mass=\"0.003 0.015 -0.12\"", "mass=\"0\" center_of_mass=\"0.003 0.015 -0.12\"",
       "link 3 mass 0 kg is not positive"},
      {"<base mass=\"3\"", "<base mass=\"-3\"", "base mass -3 kg is not positive"},
      // Not positive definite: a negative principal moment.
      {"inertia=\"0.01283 0.0128 0.004702 0 0 -0.0004258\"", "inertia=\"0.01283 0.0128 -0.004702 0 0 -0.0004258\"",
       "link 3 inertia is not positive definite"},
      // A least principal moment of 0: a rod without thickness.
      {"inertia=\"0.01283 0.0128 0.004702 0 0 -0.0004258\"", "inertia=\"0.01 0.01 0 0 0 0\"",
       "link 3 inertia is not positive definite (least principal moment 0)"},
      // Positive definite, but one moment larger than the other two together.
      {"inertia=\"0.006729 0.006717 0.002138 0 0 0.0002406\"", "inertia=\"0.006729 0.002 0.002 0 0 0\"",
       "link 5 inertia breaks the triangle inequality: principal moments 0.002 + 0.002 < 0.006729"},
      {"min=\"-115\" max=\"120\"", "min=\"120\" max=\"120\"", "joint 6 position limits 120 .. 120 degrees hold no position"},
      {"gear=\"120\"", "gear=\"120.5\"", "joint 3 gear ratio 120.5 is not a whole number from 1 to 65535"},
      {"gear=\"100\" rotor_inertia=\"2.1e-05\"", "gear=\"65536\" rotor_inertia=\"2.1e-05\"",
       "joint 5 gear ratio 65536 is not a whole number from 1 to 65535"},
      {"gear=\"120\"", "gear=\"0\"", "joint 3 gear ratio 0 is not a whole number from 1 to 65535"},
      {"velocity=\"3.1\"", "velocity=\"fast\"", "joint 3 velocity \"fast\" is not 1 number(s)"},
      {"velocity=\"3.8\"", "velocity=\"inf\"", "joint 5 velocity \"inf\" is not 1 number(s)"},
      {"mass=\"3.2\"", "mass=\"3.2 kg\"", "link 1 mass \"3.2 kg\" is not 1 number(s)"},
      {"<link number=\"7\"", "<link number=\"8\"", "link 8 stands where link 7 of 7 belongs"},
      {"<link number=\"7\"", "<gone number=\"7\"", "the description has 6 links, the arm 7"},
      {"<flange ", "<link number=\"8\"/><flange ", "link 8 stands where link 8 of 7 belongs"},
      {"<joint number=\"2\"", "<joint number=\"3\"", "joint 3 stands where joint 2 of 7 belongs"},
      {"<joint number=\"7\"", "<gone number=\"7\"", "the description has 6 joints, the arm 7"},
      {"</arm>", "<joint number=\"8\"/></arm>", "joint 8 stands where joint 8 of 7 belongs"},
      {"link=\"6\" position=\"0 0 0.02\"", "link=\"8\" position=\"0 0 0.02\"", "led_ring link 8 is none of the links 1 to 7"},
      {"link=\"6\" position=\"0 0 0.02\"", "link=\"0\" position=\"0 0 0.02\"", "led_ring link 0 is none of the links 1 to 7"},
      {"link=\"6\" position=\"0 0 0.02\"", "link=\"6.5\" position=\"0 0 0.02\"", "led_ring link 6.5 is none of the links 1 to 7"},
      {"safety_board=\"2.1.0.k\"", "safety_board=\"2.1&quot;0.k\"",
       "the arm driver cannot read the safety board file made from the description"},
      {"joint=\"1.3.0.q\"", "joint=\"1.3&quot;0.q\"", "ARM0001/plain/joint1.xml made from the description is no XML"},
  };
  for (const Case& c : cases) {
    std::string text = sample;
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::string(c.from).size(), c.to);
    std::vector<ArmFile> files{{"x", "y"}};
    std::string why;
    EXPECT_FALSE(MakeArmFiles(text, &files, &why)) << c.to;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_TRUE(files.empty()) << c.to;
  }
}

// What can just exist is taken: gear ratios of 1 and 65535, the LED ring on the
// last link, a flat plate's inertia (one moment the sum of the other two).
TEST(ArmFiles, TakesAnArmAtTheEdgeOfWhatCanExist) {
  const std::string sample = readFile(kDescription);
  struct Case {
    const char* from;
    const char* to;
    const char* path;
    const char* made;
  } cases[] = {
      {"gear=\"120\"", "gear=\"1\"", "ARM0001/plain/joint3.xml", "Name=\"gear_ratio\" Value=\"1\""},
      {"gear=\"100\" rotor_inertia=\"2.1e-05\"", "gear=\"65535\" rotor_inertia=\"2.1e-05\"",
       "ARM0001/plain/joint5.xml", "Name=\"gear_ratio\" Value=\"65535\""},
      {"link=\"6\" position=\"0 0 0.02\"", "link=\"7\" position=\"0 0 0.02\"", "specs/robot/zk7fs.xml",
       "<ring_name>wristRing</ring_name>\n        <parent_link_name>link7</parent_link_name>"},
      {"inertia=\"0.006729 0.006717 0.002138 0 0 0.0002406\"", "inertia=\"0.002 0.002 0.004 0 0 0\"",
       "ARM0001/plain/safety_board.xml", "Name=\"link5_inertia_Izz\" Value=\"0.004\""},
  };
  for (const Case& c : cases) {
    std::string text = sample;
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::string(c.from).size(), c.to);
    std::vector<ArmFile> files;
    std::string why;
    ASSERT_TRUE(MakeArmFiles(text, &files, &why)) << c.to << ": " << why;
    bool found = false;
    for (const ArmFile& f : files)
      if (f.path == c.path) found = f.text.find(c.made) != std::string::npos;
    EXPECT_TRUE(found) << c.path << " lacks " << c.made;
  }
}
