// stagehand: the arm driver (EtherCAT master of the arm).
#include "ecat_master.h"
#include "stagehand_main.h"

int main(int argc, char** argv) {
  stagehand::InstallStopSignalHandlers();
  return stagehand::StagehandMain(argc, argv);
}
