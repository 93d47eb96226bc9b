// helmsman's end in-process (helmsmanMain), on a copy of the sample in the test's private
// network namespace, over a robot interface whose arm states come as slowly as the test
// makes them: the main thread waits for the control loop's own end as long as the loop's
// bound of silence runs, however slow the arm's cycle.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HelmsmanApp.h"
#include "HelmsmanTestTree.h"
#include "QzvNetns.h"
#include "QzvTestTmp.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

namespace {

/// An arm whose states come one bus cycle apart on the wall clock (its first state at its
/// first read), until they stop; it never shows its planned end.
class SlowArm : public ScriptedRobot {
public:
  explicit SlowArm(std::chrono::duration<double> busCycle) : m_busCycle(busCycle) { ending = true; }
  QzvSt stepReadState(const QzvActuatorData& act, const QzvMultiDeviceParamSet& tools, const ParamSet& gpios,
                      const QzvObvStateData& obv, const SystemState& state, QzvUserInputData* ui,
                      QzvSensorData* sensor, QzvMultiDeviceParamSet* toolStates, ParamSet* gpioStates,
                      QzvExternalOut* out, QzvExternalIn* in) override {
    const auto now = std::chrono::steady_clock::now();
    if (reads == 0) m_first = now;
    armStatesStopped = true;  // the servo cycle is set here
    if (!quiet.load()) {
      servoCycle = 1 + static_cast<std::uint64_t>(std::chrono::duration<double>(now - m_first) / m_busCycle);
    }
    return ScriptedRobot::stepReadState(act, tools, gpios, obv, state, ui, sensor, toolStates, gpioStates, out, in);
  }
  std::atomic<bool> quiet{false};  // no new state from now on

private:
  std::chrono::duration<double> m_busCycle;
  std::chrono::steady_clock::time_point m_first;
};

/// In the death test's child: helmsman on a copy of the sample over an arm whose states
/// come 1.5 s apart; SIGTERM once the control loop goes by that cycle, and the states stop
/// with it. Judges the program's output and ends the process.
[[noreturn]] void endOverSlowArmStates() {
  const int verdict = ::dup(2);
  std::vector<std::string> problems;
  {
    SampleTree tree{"helmsman_slow_end"};
    const std::string comm = tree.specs() + "commCfg.prototxt";
    std::string text = readFile(comm);
    const std::string prefix = "port: \"sample.", own = "port: \"e" + uniqueSuffix() + ".";
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + own.size())) {
      text.replace(at, prefix.size(), own);
    }
    writeFile(comm, text);
    const std::string work = tree.root() + "work/";
    std::filesystem::create_directories(work);
    if (chdir(work.c_str()) != 0) problems.push_back("chdir");
    const std::string outFile = work + "out.txt";
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);

    SlowArm arm(std::chrono::milliseconds(1500));
    g_robot.setRobotInterface(&arm);
    std::atomic<bool> slowSeen{false};
    std::thread stopper([&] {
      // The loop's silence bound is four of the arm's cycles as its last two states came.
      slowSeen = waitUntil([] { return g_robot.armSilenceLimitS() >= 4.0; }, std::chrono::seconds(120));
      ::kill(::getpid(), SIGTERM);
      arm.quiet = true;
    });
    std::string program = "helmsman", specs = tree.specs(), robotFile = "simulatedCell.xml", noCli = "noCli";
    char* argv[] = {program.data(), specs.data(), robotFile.data(), noCli.data(), nullptr};
    const int status = helmsmanMain(4, argv);
    stopper.join();
    if (!slowSeen) problems.push_back("the control loop never went by the arm's slow cycle");
    if (status != 0) problems.push_back("helmsmanMain returned " + std::to_string(status));
    // The log's last line is written once the rest is.
    (void)waitUntil([&] { return readFile(outFile).find("close robot demo program!") != std::string::npos; },
                    std::chrono::seconds(20));
    std::fflush(stdout);
    const std::string said = readFile(outFile);
    if (said.find(": the arm driver does not answer") == std::string::npos) {
      problems.push_back("the control loop did not end on its own bound of silence");
    }
    if (said.find("in the program's end: the control loop is not waited for any longer") != std::string::npos) {
      problems.push_back("the main thread stopped waiting for the control loop within its bound");
    }
    if (!problems.empty()) problems.push_back("helmsman's output:\n" + said);
    if (chdir("/") != 0) problems.push_back("chdir /");
    g_robot.setRobotInterface(nullptr);
    ::close(out);
  }
  std::string report;
  for (const std::string& p : problems) report += "problem: " + p + "\n";
  if (problems.empty()) report = "the end waited for the control loop\n";
  (void)!::write(verdict, report.data(), report.size());
  std::_Exit(problems.empty() ? 0 : 1);
}

}  // namespace

// Arm states 1.5 s apart make the control loop's bound of silence in the end four of those
// cycles: the main thread waits for the loop to end on that bound (it says the arm driver
// does not answer) and does not give up on it after its shortest bound.
TEST(ProgramEndDeathTest, TheEndWaitsForTheLoopOverASlowArmCycle) {
  QZV_REQUIRE_NETNS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(endOverSlowArmStates(), testing::ExitedWithCode(0), "the end waited for the control loop");
}
