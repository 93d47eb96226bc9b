// Command line, link-layer options and the usage text.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "AppTestUtil.h"
#include "stagehand_main.h"

using namespace stagehand;
using apptest::Count;

namespace {
// Splits at whitespace with no quoting, so an empty argument or one holding a blank cannot be
// written this way. The program name is left out, because ParseCommandLine takes just the
// arguments after it.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream is(line);
  std::vector<std::string> out;
  for (std::string w; is >> w;) out.push_back(w);
  return out;
}
}  // namespace

// The link layer is the sole option given, so the values checked before the links are the parser's
// defaults. The two numbers after the driver are Instance and then Mode; Mode 1 gives polling, and
// 0 gives interrupt.
TEST(CommandLine, DefaultsWithOneLinkLayer) {
  CommandLine cmd;
  ASSERT_EQ(ParseCommandLine(Words("-i8254x 1 1"), cmd), kResultOk);
  EXPECT_TRUE(cmd.eniFile.empty());
  EXPECT_EQ(cmd.busCycleUsec, 1000u);
  EXPECT_EQ(cmd.durationMs, 120000u);
  EXPECT_EQ(cmd.cpuIndex, kNoCpu);  // no CPU affinity unless -a says one
  EXPECT_EQ(cmd.verbosity, 3u);
  EXPECT_EQ(cmd.dcmMode, eDcmMode_BusShift);
  EXPECT_FALSE(cmd.perf);
  ASSERT_EQ(cmd.links.size(), 1u);
  EXPECT_STREQ(cmd.links[0]->szDriverIdent, "I8254x");
  EXPECT_EQ(cmd.links[0]->dwInstance, 1u);
  EXPECT_EQ(cmd.links[0]->eLinkMode, EcLinkMode_POLLING);
  EXPECT_EQ(cmd.links[0]->dwIstPriority, 98u);
  // The recorded line puts a blank after every argument, the last one included, hence the blank at
  // the end of the expected text.
  EXPECT_EQ(cmd.fullLine, "-i8254x 1 1 ");
}

// Option words match in either case (-ENI, -SN and -RTL8169 here, lower case elsewhere). The
// numbers are chosen so that a wrong base shows: 0x10 is 16, 012 is 1*8+2 = 10, while -v 010 must
// stay 10 and not become octal 8.
TEST(CommandLine, ValuesAndAutomaticBase) {
  CommandLine cmd;
  ASSERT_EQ(ParseCommandLine(Words("-ENI bus.txt -cfg p.xml -log run_ -SN ARM0001 -t 0x10 -b 012 -a 3 -v 010 -perf "
                                   "-dcmmode MasterShift -ctloff -RTL8169 2 0 -ccat 0x1 1"),
                             cmd),
            kResultOk);
  EXPECT_EQ(cmd.eniFile, "bus.txt");
  EXPECT_EQ(cmd.paramFile, "p.xml");
  EXPECT_EQ(cmd.logPrefix, "run_");
  EXPECT_EQ(cmd.serialNumber, "ARM0001");
  EXPECT_EQ(cmd.durationMs, 16u);
  EXPECT_EQ(cmd.busCycleUsec, 10u) << "leading 0 reads octal";
  EXPECT_EQ(cmd.cpuIndex, 3u);
  EXPECT_EQ(cmd.verbosity, 10u) << "-v is decimal only";
  EXPECT_TRUE(cmd.perf);
  EXPECT_TRUE(cmd.ctlOff);
  EXPECT_EQ(cmd.dcmMode, eDcmMode_MasterShift);
  // Links keep their order on the command line, so links[0] is the RTL8169. Two links are
  // accepted; a line with three is among the error cases below.
  ASSERT_EQ(cmd.links.size(), 2u);
  EXPECT_STREQ(cmd.links[0]->szDriverIdent, "RTL8169");
  EXPECT_EQ(cmd.links[0]->eLinkMode, EcLinkMode_INTERRUPT);
  EXPECT_STREQ(cmd.links[1]->szDriverIdent, "CCAT");
}

// The mode words differ in case on purpose: MASTERSHIFT here and MasterShift in the test above
// must give the same mode.
TEST(CommandLine, DcmModeWordsMapToTheirModes) {
  const std::pair<const char*, EC_T_DCM_MODE> modes[] = {{"off", eDcmMode_Off},
                                                         {"busshift", eDcmMode_BusShift},
                                                         {"MASTERSHIFT", eDcmMode_MasterShift},
                                                         {"masterrefclock", eDcmMode_MasterRefClock},
                                                         {"linklayerrefclock", eDcmMode_LinkLayerRefClock},
                                                         {"dcx", eDcmMode_Dcx}};
  for (const auto& [word, mode] : modes) {
    CommandLine cmd;
    ASSERT_EQ(ParseCommandLine({"-dcmmode", word, "-i8254x", "1", "1"}, cmd), kResultOk) << word;
    EXPECT_EQ(cmd.dcmMode, mode) << word;
  }
}

// Trace of the first line: -auxclk 5 is raised to the smallest cycle, 10 usec, and reported; -b is
// then passed over without taking its value, so 1000 is read as an option of its own and ends the
// parse. The second line shows that 250, being above the minimum, is kept as given.
TEST(CommandLine, AuxClockSetsTheCycleAndSwallowsB) {
  CommandLine cmd;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ParseCommandLine(Words("-auxclk 5 -b 1000 -i8254x 1 1"), cmd), kResultSyntax);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Using bus cycle time 10 usec from auxclock parameter\n"), std::string::npos) << out;
  EXPECT_NE(out.find("unknown option 1000"), std::string::npos) << out;
  CommandLine ok;
  ASSERT_EQ(ParseCommandLine(Words("-auxclk 250 -i8254x 1 1"), ok), kResultOk);
  EXPECT_TRUE(ok.auxClock);
  EXPECT_EQ(ok.busCycleUsec, 250u);
}

// Nearly every line also carries a complete link layer, so that the error noted beside it is the
// reason for the refusal. In "-sn -i8254x 1 1" the next option must not be taken as the serial
// number, and 4294967296 is 2^32, one more than 32 bits can hold.
TEST(CommandLine, ErrorsEndTheParse) {
  const char* cases[] = {
      "-t -5 -i8254x 1 1",          // value begins with '-'
      "-i8254x 1",                  // Mode missing
      "-i8254x 1 2",                // invalid Mode
      "-i8254x x 1",                // Instance not a number
      "-t 12ab -i8254x 1 1",        // not a whole number
      "-t 4294967296 -i8254x 1 1",  // beyond 32 bits
      "-i8254x 1 1 -i8255x 1 1 -ccat 1 1",
      "-dcmmode fast -i8254x 1 1",
      "-f bus.xml -i8254x 1 1",     // not an option of this program
      "-sn -i8254x 1 1",            // serial number missing
      "-b 5 -i8254x 1 1",           // below the 10 usec the timing needs
      "-v 0x3 -i8254x 1 1",         // decimal only
      "-eni",
  };
  for (const char* line : cases) {
    // A new CommandLine for each line, so that links or values stored before an error cannot carry
    // over into the next case.
    CommandLine cmd;
    testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT while the output is captured: an ASSERT would return with the
    // capture still open, and GoogleTest aborts when a second capture is started.
    EXPECT_EQ(ParseCommandLine(Words(line), cmd), kResultSyntax) << line;
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty()) << "a reason is printed for: " << line;
  }
}

// A serial number that is too long is shortened, not refused: of 300 characters the first 255 are
// kept. Without -sn the field stays empty. The option also works after the link layer, so the
// order of options is free.
TEST(CommandLine, SerialNumberIsStoredAndCutAt255Characters) {
  CommandLine cmd;
  const std::string longSerial(300, 'S');
  ASSERT_EQ(ParseCommandLine({"-i8254x", "1", "1", "-sn", longSerial}, cmd), kResultOk);
  EXPECT_EQ(cmd.serialNumber, std::string(255, 'S'));
  CommandLine none;
  ASSERT_EQ(ParseCommandLine(Words("-i8254x 1 1"), none), kResultOk);
  EXPECT_TRUE(none.serialNumber.empty());
}

TEST(CommandLine, InvalidModeMessageNamesTheNumber) {
  CommandLine cmd;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ParseCommandLine(Words("-i8254x 1 2"), cmd), kResultSyntax);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid Link Layer Mode (mode == 2)\n"), std::string::npos);
}

// EC_E_NOTFOUND means "not my option" and lets another parser be tried; EC_E_INVALIDPARM means the
// option was recognised but its values are wrong. The first three calls share one tokenizer, so a
// parser that answers EC_E_NOTFOUND must leave the tokens alone, or RTL8139 would find no Instance
// and Mode.
TEST(LinkLayer, DriverParsersAnswerOnlyForTheirOption) {
  CmdLineTokenizer tok({"1", "1"});
  LinkParmsPtr link;
  EXPECT_EQ(CreateLinkParmsFromCmdLineCCAT("-i8254x", tok, link), EC_E_NOTFOUND);
  EXPECT_EQ(CreateLinkParmsFromCmdLine("-foo", tok, link), EC_E_NOTFOUND);
  EXPECT_FALSE(link);
  EXPECT_EQ(CreateLinkParmsFromCmdLine("-Rtl8139", tok, link), EC_E_NOERROR);
  ASSERT_TRUE(link);
  EXPECT_STREQ(link->szDriverIdent, "RTL8139");
  // One token serves as Instance and none is left for Mode. The link must stay empty on this
  // failure.
  CmdLineTokenizer shortTok({"1"});
  LinkParmsPtr none;
  EXPECT_EQ(CreateLinkParmsFromCmdLineEG20T("-eg20t", shortTok, none), EC_E_INVALIDPARM);
  EXPECT_FALSE(none);
}

// An address needs exactly four numbers from 0 to 255, without a sign.
TEST(LinkLayer, IpAddressParser) {
  const std::pair<const char*, bool> cases[] = {{"192.168.1.20", true}, {"1.2.3", false},     {"1.2.3.256", false},
                                                {"1.2.3.4.5", false},   {"a.b.c.d", false},   {"-1.2.3.4", false}};
  for (const auto& [text, ok] : cases) {
    CmdLineTokenizer tok({text});
    EC_T_BYTE ip[4] = {};
    EXPECT_EQ(ParseIpAddress(tok, ip), ok) << text;
    if (ok) {
      // 20 is the last byte of the single valid address in the table; a second valid one would
      // need its own expected value.
      EXPECT_EQ(ip[3], 20);
    }
  }
}

// Keeps the usage text and the parser in step: option words are picked out of the printed text and
// parsed one at a time, so an option that is described but not accepted fails here.
TEST(Usage, ListsOnlyOptionsTheParserAccepts) {
  testing::internal::CaptureStdout();
  ShowSyntax();
  const std::string text = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match at index 0 alone, which makes this a "starts with" check.
  EXPECT_EQ(text.rfind("Syntax:\nstagehand [-eni ENI-FileName] [-t time]", 0), 0u) << text.substr(0, 200);
  // One Instance line for each of the six link-layer drivers, the same six named in the condition
  // below. A new driver changes both places.
  EXPECT_EQ(Count(text, "Instance        Device instance (1=first), ex. 1\n"), 6u);
  // Every option word of the text must be accepted by the parser.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      // Takes words such as "-t" and "[-t"; the steps below strip the brackets, so "[-perf]"
      // becomes "-perf". A lone "-" is too short to be an option.
      if (w.size() < 2 || (w[0] != '-' && !(w[0] == '[' && w[1] == '-'))) continue;
      std::string option = w[0] == '[' ? w.substr(1) : w;
      if (option.back() == ']') option.pop_back();
      const bool flag = option == "-perf" || option == "-ctloff";
      std::vector<std::string> args = {option};
      // 1000 has to suit every option with a value: it passes as a file name, a time, a cycle
      // above the 10 usec minimum or a driver's Instance. -dcmmode needs one of its words instead.
      if (!flag) args.push_back(option == "-dcmmode" ? "off" : "1000");
      if (option == "-ccat" || option == "-eg20t" || option == "-i8254x" || option == "-i8255x" ||
          option == "-rtl8139" || option == "-rtl8169") {
        args.push_back("1");
      } else {
        // Options that are not a link layer get a valid one added, so that a refusal points to the
        // option under test.
        args.insert(args.end(), {"-i8254x", "1", "1"});
      }
      CommandLine cmd;
      testing::internal::CaptureStdout();
      const int r = ParseCommandLine(args, cmd);
      const std::string said = testing::internal::GetCapturedStdout();
      EXPECT_EQ(r, kResultOk) << option << ": " << said;
    }
  }
}

TEST(Program, NoArgumentsAndInvalidModeGiveTheUsageAndTheSyntaxResult) {
  apptest::TempDir dir;
  // The working directory belongs to the whole process and is put back at the end. The loop uses
  // EXPECT, which does not return early, so a failed check still reaches that restore.
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.str());
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"stagehand"}, "Syntax error: missing link layer command line parameter\n"},
      {{"stagehand", "-i8254x", "1", "2"}, "Invalid Link Layer Mode (mode == 2)\n"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<char*> argv;
    // argv needs writable characters, which the const table cannot give. The pointers lead into
    // the strings of this copy, so it must stay unchanged until StagehandMain returns.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    const int result = StagehandMain(static_cast<int>(argv.size()), argv.data(), MainOptions{0});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, kResultSyntax);
    // A process status keeps the low 8 bits of the result, so this is what a shell would see: a
    // result of -2, for example, shows as 256 - 2 = 254.
    EXPECT_EQ(static_cast<unsigned char>(result), 254);
    EXPECT_NE(out.find(message), std::string::npos) << out;
    EXPECT_LT(out.find(message), out.find("Syntax:\n"));
    EXPECT_NE(out.find("     Mode            Interrupt (0) or Polling (1) mode\n"), std::string::npos);
    EXPECT_NE(out.find("stagehand stop.\n"), std::string::npos);
  }
  std::filesystem::current_path(cwd);
}

// Help is asked for, not a command-line error: the usage on standard output,
// nothing on standard error, status 0, and nothing of the bus started.
TEST(Program, HelpPrintsTheUsageOnStandardOutputWithStatusZero) {
  apptest::TempDir dir;
  // Help wins wherever it stands: alone, after a complete link layer that could otherwise start
  // the bus, or before another option.
  const char* cases[] = {"--help", "-h", "-i8254x 1 1 --help", "-H -t 5"};
  for (const char* line : cases) {
    // timeout ends a program that started running instead of printing the help; its status is then
    // not 0, so the check fails rather than the test hanging. The two streams go to separate files
    // so that standard error can be shown to be empty.
    const std::string cmd = "cd " + dir.str() + " && timeout 20 " + STAGEHAND_BINARY + " " + line + " >" + dir.str() +
                            "out.txt 2>" + dir.str() + "err.txt";
    const int st = std::system(cmd.c_str());
    const std::string out = apptest::ReadFile(dir.str() + "out.txt");
    const std::string said = "\nstandard output:\n" + out + "\nstandard error:\n" + apptest::ReadFile(dir.str() + "err.txt");
    // system() returns a wait status, and WEXITSTATUS has a meaning only after a normal exit,
    // hence the ASSERT before it.
    ASSERT_TRUE(WIFEXITED(st)) << line << said;
    EXPECT_EQ(WEXITSTATUS(st), 0) << line << said;
    EXPECT_EQ(out.rfind("Syntax:\nstagehand [-eni ENI-FileName]", 0), 0u) << line << "\n" << out;
    EXPECT_NE(out.find("   --help            Show this text"), std::string::npos) << line;
    EXPECT_NE(out.find("     Mode            Interrupt (0) or Polling (1) mode\n"), std::string::npos) << line;
    EXPECT_EQ(out.find("unknown option"), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("Run demo now"), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(apptest::ReadFile(dir.str() + "err.txt"), "") << line;
  }
  CommandLine cmd;
  // Once help is asked for, an unknown option after it no longer makes the parse fail. The result
  // is kResultOk, so a caller has to look at cmd.help to tell this from a normal start.
  ASSERT_EQ(ParseCommandLine(Words("--HELP -unknown"), cmd), kResultOk);
  EXPECT_TRUE(cmd.help);
}

// The controller's start-up script of the sample, run with a stand-in for each
// program that records its arguments: stagehand accepts what the script gives it.
TEST(StartUpScript, SampleScriptGivesStagehandACommandLineItAccepts) {
  apptest::TempDir dir;
  const std::string script = std::string(SAMPLE_CONFIG_DIR) + "/run_zarnik_programs.sh";
  ASSERT_TRUE(std::filesystem::exists(script)) << script;
  std::filesystem::copy_file(script, dir + "run_zarnik_programs.sh");
  for (const char* name : {"stagehand", "helmsman"}) {
    const std::string path = dir.file(name, std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > ") + name +
                                                ".tmp && mv " + name + ".tmp " + name + ".args\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  ASSERT_EQ(std::system(("timeout 20 sh " + dir.str() + "run_zarnik_programs.sh").c_str()), 0);
  ASSERT_TRUE(apptest::WaitFor([&] { return std::filesystem::exists(dir + "stagehand.args"); }, 20000));
  std::vector<std::string> args;
  std::istringstream lines(dir.read("stagehand.args"));
  // Read by line and not with Words, so that an argument with a blank in it stays whole.
  for (std::string l; std::getline(lines, l);) args.push_back(l);
  CommandLine cmd;
  testing::internal::CaptureStdout();
  const int r = ParseCommandLine(args, cmd);
  const std::string said = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r, kResultOk) << said;
  EXPECT_EQ(cmd.serialNumber, "ARM0001");
  EXPECT_EQ(cmd.durationMs, 0u) << "runs until stopped";
  ASSERT_EQ(cmd.links.size(), 1u);
  EXPECT_EQ(cmd.links[0]->eLinkMode, EcLinkMode_POLLING) << "the bring-up accepts only polling mode";
  // The parameter file it names is the sample's, relative to the script's folder.
  EXPECT_TRUE(std::filesystem::exists(std::string(SAMPLE_CONFIG_DIR) + "/" + cmd.paramFile)) << cmd.paramFile;
}
