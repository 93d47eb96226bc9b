// stagehand: the arm driver (EtherCAT master of the arm).
#include <sys/stat.h>

#include <memory>

#include "ecat_master.h"
#include "slave_application.h"
#include "stagehand_main.h"

int main(int argc, char** argv) {
  // Whatever umask it is started with, nothing it makes (logs, the firmware version
  // file, shared memory of its DDS link) is writable by other users. First, before
  // any thread.
  ::umask(022);
  stagehand::InstallStopSignalHandlers();
  const int result = stagehand::StagehandMain(argc, argv);
  // The arm driver (with its DDS participants) goes before static teardown.
  stagehand::SetEcApplication(std::make_unique<stagehand::SlaveManagerApplication>());
  return result;
}
