#pragma once
// The program's application: the slave manager's set-up followed by the arm
// driver core. Prepare creates the arm driver (and with it the logger "arm
// driver" that the rest of the program logs through); when the slaves are
// ready the driver takes them over, opens its DDS topics and builds the arm
// model; from then on the job thread runs one arm cycle per bus cycle in OP
// and the diagnosis pass runs the driver's SDO reads.
//
// The DDS topics are opened while the opening thread runs at FIFO priority
// kDdsThreadPriority, which the DDS library's threads (among them the one that
// receives helmsman's commands) inherit; a refused priority is logged.
//
// Takeover: the missed-command watch gives a controller that begins to send
// commands a grace (ArmDriverFSM::SetTakeoverGrace): its misses count once it
// has answered kTakeoverKeptUpCycles bus cycles in a row, at the latest after
// kTakeoverGraceCycles active cycles (2 s at 1 ms). The grace is supervised: a
// controller that falls silent in it is lost after
// ArmDriverFSM::kGraceLostCycles cycles without a new command (20), as the
// watch's window would find it, so it is followed for no longer.
//
// Setting: the log file is "log/arm_driver.log" (daily files in the folder
// "log" of the working directory) unless STAGEHAND_ARM_LOG names another path.
#include <cstdint>
#include <memory>

#include "arm_driver.h"
#include "slave_application.h"

namespace stagehand {

constexpr int kDdsThreadPriority = 49;
constexpr std::uint32_t kTakeoverGraceCycles = 2000;
constexpr std::uint32_t kTakeoverKeptUpCycles = 50;

class ArmDriverApplication : public SlaveManagerApplication {
public:
  ArmDriverApplication();
  ~ArmDriverApplication() override;

  EC_T_DWORD Prepare(CAtEmLogging* log, EC_T_DWORD verbosity) override;
  void RunArmCycle() override;
  void RunTimeSdoTransaction() override;

  zarnik::arm_driver::ArmDriver* driver() { return driver_.get(); }

protected:
  void OnSlavesReady(const SlaveHandOver& slaves) override;

private:
  std::unique_ptr<zarnik::arm_driver::ArmDriver> driver_;
  bool ready_ = false;
};

}  // namespace stagehand
