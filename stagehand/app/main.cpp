// stagehand: the arm driver (EtherCAT master of the arm).
#include <memory>

#include "ecat_master.h"
#include "slave_application.h"
#include "stagehand_main.h"

int main(int argc, char** argv) {
  stagehand::InstallStopSignalHandlers();
  const int result = stagehand::StagehandMain(argc, argv);
  // The arm driver (with its DDS participants) goes before static teardown.
  stagehand::SetEcApplication(std::make_unique<stagehand::SlaveManagerApplication>());
  return result;
}
