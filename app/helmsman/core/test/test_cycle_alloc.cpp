// The control cycle on the simulated robot allocates nothing in steady state.
#include <gtest/gtest.h>

#include "HelmsmanTestTree.h"
#include "QzvAllocCounter.h"

using namespace qzv;
using namespace qzv::test;

TEST(CycleAllocation, SteadyStateCycleOnTheSimulatedRobotAllocatesNothing) {
  PosixThread::setRealtimeEnabled(false);
  SampleTree tree("helmsman_alloc");
  CQzvDatabase* db = CQzvDatabase::getInstance();
  ASSERT_EQ(loadDatabase(*db, tree.specs(), "simulatedCell.xml"), QZV_OK);
  QzvEventQueue events;
  RobotInterface* ri = nullptr;  // lives for the process in the program; here it goes with the robot
  {
    CRobot robot;
    ASSERT_EQ(robot.init(db, &events), QZV_OK);  // the simulated robot from the factory
    ri = robot.getRobotInterface();
    db->setRunning(true);
    // Warm-up: the simulated arm powered and running, the hold primitive entered.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(robot.periodicPrimitiveTaskCore(), QZV_OK);
    ASSERT_EQ(db->m_ioData.sensor.hw_status, QzvRobotHWStatus::Running);
    ASSERT_NE(db->m_ptSystem->m_curPt, nullptr);
    ASSERT_EQ(db->m_ptSystem->m_curPt->getPtName(), "Hold");
    std::size_t allocations = 0;
    {
      AllocCounter counter;
      for (int i = 0; i < 500; ++i) {
        if (robot.periodicPrimitiveTaskCore() != QZV_OK) break;
      }
      allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(robot.cycleIndex(), 700u);
    EXPECT_EQ(db->m_ioData.sensor.hw_status, QzvRobotHWStatus::Running);
  }
  delete ri;
  CQzvDatabase::destroyInstance();
}
