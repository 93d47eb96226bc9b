// helmsman's command line, and the controller's start-up script of the sample
// as helmsman meets it: its own arguments and the serial numbers it reads there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "HelmsmanCommandLine.h"
#include "HelmsmanTestTree.h"
#include "RuntimeTestEnv.h"
#include "QzvSystemRobotCfgParser.h"

using namespace qzv;
using namespace qzv::test;

TEST(HelmsmanCommandLine, AcceptedForms) {
  const struct {
    std::vector<std::string> args;
    std::string path;
    bool console;
  } cases[] = {
      {{"specs", "cell.xml"}, "specs/", true},
      {{"specs/", "cell.xml", "noCli"}, "specs/", false},
      {{"/a/b/", "cell.xml"}, "/a/b/", true},
  };
  for (const auto& c : cases) {
    HelmsmanCommandLine cmd;
    std::ostringstream err;
    ASSERT_TRUE(parseHelmsmanCommandLine(c.args, &cmd, err)) << err.str();
    EXPECT_EQ(cmd.cfgPath, c.path);
    EXPECT_EQ(cmd.cfgFile, "cell.xml");
    EXPECT_EQ(cmd.console, c.console);
    EXPECT_TRUE(err.str().empty());
  }
}

TEST(HelmsmanCommandLine, RefusedFormsSayWhyThenHowToCall) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"specs/"}, {"specs/", "cell.xml", "NoCli"},
      {"specs/", "cell.xml", "noCli", "more"}, {"", "cell.xml"}, {"specs/", ""}};
  for (const auto& args : cases) {
    HelmsmanCommandLine cmd;
    std::ostringstream err;
    EXPECT_FALSE(parseHelmsmanCommandLine(args, &cmd, err)) << ::testing::PrintToString(args);
    const std::string text = err.str();
    const std::size_t usage = text.find(k_helmsmanUsage);
    ASSERT_NE(usage, std::string::npos) << text;
    EXPECT_GT(usage, 0u) << "a reason comes first: " << text;
  }
}

// A request for help anywhere on the line wins over everything else on it and is no error.
TEST(HelmsmanCommandLine, HelpIsAskedForNotRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"-h"}, {"--help"}, {"specs/", "--help"}, {"specs/", "cell.xml", "-h"}, {"specs/", "cell.xml", "noCli", "--help"}};
  for (const auto& args : cases) {
    HelmsmanCommandLine cmd;
    std::ostringstream err;
    EXPECT_TRUE(parseHelmsmanCommandLine(args, &cmd, err)) << ::testing::PrintToString(args);
    EXPECT_TRUE(cmd.help) << ::testing::PrintToString(args);
    EXPECT_TRUE(err.str().empty()) << err.str();
  }
  EXPECT_NE(std::string(k_helmsmanHelp).find(k_helmsmanUsage), std::string::npos);
}

// The script run with a stand-in for each program that records its arguments.
TEST(StartUpScript, SampleScriptStartsHelmsmanOnTheArmCellAndCarriesTheSerialNumbers) {
  TempDir dir("startup_script");
  const std::string sample = QZV_SAMPLE_CONFIG_DIR;
  const std::string script = dir + "run_zarnik_programs.sh";
  std::filesystem::copy_file(sample + "run_zarnik_programs.sh", script);
  for (const std::string name : {"stagehand", "helmsman"}) {
    const std::string path =
        dir.file(name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + name + ".tmp && mv " + name + ".tmp " + name + ".args\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  ASSERT_EQ(std::system(("timeout 20 sh " + script).c_str()), 0);
  // stagehand's stand-in runs in the background: its folder goes only once it has written.
  ASSERT_TRUE(waitUntil([&] {
    return std::filesystem::exists(dir + "helmsman.args") && std::filesystem::exists(dir + "stagehand.args");
  }, std::chrono::seconds(20)));
  std::vector<std::string> args;
  std::istringstream lines(dir.read("helmsman.args"));
  for (std::string l; std::getline(lines, l);) args.push_back(l);
  HelmsmanCommandLine cmd;
  std::ostringstream err;
  ASSERT_TRUE(parseHelmsmanCommandLine(args, &cmd, err)) << err.str();
  EXPECT_FALSE(cmd.console);
  // The robot file is one of the sample's, relative to the script's folder.
  EXPECT_TRUE(std::filesystem::exists(sample + cmd.cfgPath + cmd.cfgFile)) << cmd.cfgPath << cmd.cfgFile;

  std::string cb, arm;
  ASSERT_EQ(parser::script::_GetCbSerialNumberFromScript(sample + "run_zarnik_programs.sh", &cb), QZV_OK);
  EXPECT_EQ(cb, "CB-0001");
  ASSERT_EQ(parser::script::_GetArmSerialNumberFromScript(sample + "run_zarnik_programs.sh", &arm), QZV_OK);
  EXPECT_EQ(arm, "ARM0001");
}
