#pragma once
// The program's application: the slave manager's set-up followed by the arm
// driver core. Prepare creates the arm driver (and with it the logger "arm
// driver" that the rest of the program logs through); when the slaves are
// ready the driver takes them over, opens its DDS topics and builds the arm
// model; from then on the job thread runs one arm cycle per bus cycle in OP
// and the diagnosis pass runs the driver's SDO reads.
//
// Setting: the log file is "log/arm_driver.log" (daily files in the folder
// "log" of the working directory) unless STAGEHAND_ARM_LOG names another path.
#include <memory>

#include "arm_driver.h"
#include "slave_application.h"

namespace stagehand {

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
