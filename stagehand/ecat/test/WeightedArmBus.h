#pragma once
// The arm bus as every stagehand test runs it: the shipped description without its
// "weightless" statements, so that the joints carry the arm's weight, as on a real
// arm (tests, tools and benchmarks; no test framework needed).
#include <fstream>
#include <sstream>
#include <string>

#include "QzvTempDir.h"

namespace ectest {

inline const std::string kArmBus = std::string(ECAT_FIXTURE_DIR) + "/arm_bus.txt";

// The text of a file (empty when it cannot be read).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A bus description without its "weightless" statements.
inline std::string Weighted(const std::string& text) {
  std::istringstream lines(text);
  std::string out, line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string first;
    if (words >> first && first == "weightless") continue;
    out += line + "\n";
  }
  return out;
}

// The shipped arm bus, weighted, its fixture dictionaries named by their full paths.
inline std::string WeightedArmBusText() {
  std::string text = Weighted(ReadFile(kArmBus));
  for (auto p = text.find("dict="); p != std::string::npos; p = text.find("dict=", p + 1))
    text.insert(p + 5, std::string(ECAT_FIXTURE_DIR) + "/");
  return text;
}

// A file of this process's own that holds WeightedArmBusText (written once, removed at exit).
inline const std::string& WeightedArmBusFile() {
  static const qzv::test::TempDir dir("armbus");
  static const std::string path = dir.file("arm_bus.txt", WeightedArmBusText());
  return path;
}

}  // namespace ectest
