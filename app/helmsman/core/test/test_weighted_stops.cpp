// helmsman's own stops on its simulated arm with its weight (the sample's simulated cell,
// gravity 0 0 -9.81): the program's end (SIGTERM, Ctrl-C) and a plan stopped from the
// console, while the demo moves the arm in a joint move and in a linear move, on the arm as
// the controller's model knows it and on one that carries a payload of a tenth of the arm's
// weight at its flange that the model does not know. Each stop brings the arm to rest (every
// joint below 0.035 rad/s for 20 arm states) within its stop time (0.7 s), and from there on
// the arm stays where it came to rest, within 0.02 rad on every joint: through the program's
// end until its planned end, through the hold after a stopped plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "CPrimitivePlan.h"
#include "CRobot.h"
#include "HelmsmanApp.h"
#include "HelmsmanTestTree.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTempDir.h"
#include "RirIveZev.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

namespace {

/// The sample cell's simulated arm; notes its state when the program commands its planned end.
class EndNotingArm : public RirIveZev {
public:
  bool endArm() override {
    if (ends++ == 0) {
      speedAtEnd = m_sim.sensor.joint_velocities.cwiseAbs().maxCoeff();
      positionsAtEnd = m_sim.sensor.joint_positions;
    }
    return RirIveZev::endArm();
  }
  int ends = 0;
  double speedAtEnd = -1.0;
  Eigen::VectorXd positionsAtEnd;
};

const CPrimitiveBase* activeNode(CPtSystem& pts, const char* plan) {
  auto* root = dynamic_cast<CPrimitivePlan*>(pts.m_curPt);
  if (root == nullptr || root->getPlanName() != plan) return nullptr;
  return root->getActivePt();
}

struct WeightedStop {
  const char* name;
  const char* node;     // the demo's node that runs at speed when the stop is asked for
  bool programEnd;      // the program's end; else the plan stopped from the console
  double payloadShare;  // the unknown payload, a share of the arm's own mass
};
void PrintTo(const WeightedStop& c, std::ostream* os) { *os << c.name; }

class WeightedStops : public ::testing::TestWithParam<WeightedStop> {};

TEST_P(WeightedStops, TheStopEndsAtRestWithinItsTimeAndTheArmStaysThere) {
  const WeightedStop& c = GetParam();
  PosixThread::setRealtimeEnabled(false);
  TaskPool* pool = Singleton<TaskPool>::instance();
  if (pool->state() != TaskPool::State::Started) { ASSERT_EQ(pool->start(2, 1, 20), QZV_OK); }
  TempWorkDir work("helmsman_weighted_stop_logs");
  SampleTree tree("helmsman_weighted_stop");
  CQzvDatabase* db = CQzvDatabase::getInstance();
  struct Undo {
    ~Undo() { CQzvDatabase::destroyInstance(); }
  } undo;
  ASSERT_EQ(loadDatabase(*db, tree.specs(), "simulatedCell.xml"), QZV_OK);
  ASSERT_DOUBLE_EQ(db->m_robotData.gravity.z(), -9.81) << "the simulated cell's arm has its weight";
  QzvEventQueue events;
  {
    EndNotingArm arm;
    ASSERT_EQ(arm.init(db->m_robotData), QZV_OK);
    // The payload the model does not know: a point mass 5 cm beyond the flange, a share of
    // the arm's own mass.
    double armMass = 0.0;
    for (const auto& l : db->m_robotData.links) armMass += l.mass;
    QzvDeviceParams payload;
    payload.m_toolName = "unknownPayload";
    payload.m_linkName = "flange";
    payload.m_mass = c.payloadShare * armMass;
    payload.m_centerOfMass = Eigen::Vector3d(0.0, 0.0, 0.05);
    payload.m_inertia = Eigen::Matrix3d::Zero();
    payload.m_tcps.push_back(QzvFrame());
    CRobot robot;
    robot.setRobotInterface(&arm);
    ASSERT_EQ(robot.init(db, &events), QZV_OK);
    db->setRunning(true);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(robot.periodicPrimitiveTaskCore(), QZV_OK);
    CPtSystem& pts = *robot.getPtSystem();
    const Eigen::VectorXd& q = db->m_ioData.sensor.joint_positions;
    const Eigen::VectorXd& qd = db->m_ioData.sensor.joint_velocities;
    ASSERT_EQ(pts.post(PtRequest::StartPrimitive, "demoSquare"), QZV_OK);
    // The moves plan their trajectories in the task pool, in real time: the cycles go on
    // until the move runs at speed (bounded on the wall clock only against a hang).
    const double moving = 0.15;  // rad/s
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool atSpeed = false;
    double fastest = 0.0;
    std::string last;
    while (!atSpeed && std::chrono::steady_clock::now() < hang) {
      ASSERT_EQ(robot.periodicPrimitiveTask(), QZV_OK);
      const CPrimitiveBase* node = activeNode(pts, "demoSquare");
      if (node != nullptr) last = node->m_nodeName;
      if (node == nullptr || node->m_nodeName != c.node) continue;
      // The payload comes with the move (as a part picked up): the model never learns of it.
      if (c.payloadShare > 0.0 && arm.m_engine->m_tool == nullptr) {
        ASSERT_EQ(arm.m_engine->addTool(&payload), QZV_OK);
      }
      fastest = std::max(fastest, qd.cwiseAbs().maxCoeff());
      atSpeed = qd.cwiseAbs().maxCoeff() > moving && node->getTime() > 0.3;
    }
    ASSERT_TRUE(atSpeed) << "the demo never moved the arm at speed in " << c.node << " (fastest " << fastest
                         << " rad/s; last node " << last << ", state " << static_cast<int>(db->m_curSystemState)
                         << ")";
    const double speedBefore = qd.cwiseAbs().maxCoeff();
    const Eigen::VectorXd atRequest = q;
    if (c.programEnd) {
      db->setRunning(false);
    } else {
      ASSERT_EQ(pts.post(PtRequest::StopAndQueueStop, {}), QZV_OK);
    }
    // The stop: from the request to the cycle that leaves the stop primitive.
    int stopCycles = 0, inStop = 0;
    bool stopSeen = false;
    for (; stopCycles < 5000; ++stopCycles) {
      ASSERT_EQ(robot.periodicPrimitiveTask(), QZV_OK);
      const bool stopping = pts.m_curPt != nullptr && pts.m_curPt->getPtName() == k_stopPt;
      stopSeen = stopSeen || stopping;
      inStop += stopping;
      if (stopSeen && !stopping) break;
      if (arm.ends > 0) break;
    }
    const double speedAtRest = qd.cwiseAbs().maxCoeff();
    const Eigen::VectorXd atRest = q;
    double drift = 0.0;
    int after = 0;
    if (c.programEnd) {
      for (; arm.ends == 0 && after < 5000; ++after) ASSERT_EQ(robot.periodicPrimitiveTask(), QZV_OK);
      ASSERT_EQ(arm.ends, 1);
      drift = (arm.positionsAtEnd - atRest).cwiseAbs().maxCoeff();
    } else {
      for (; after < 3000; ++after) {
        ASSERT_EQ(robot.periodicPrimitiveTask(), QZV_OK);
        drift = std::max(drift, (q - atRest).cwiseAbs().maxCoeff());
      }
    }
    std::printf("[ measure  ] %s: %.4f rad/s before, %d cycles in the stop (%d to its end), %.4f rad/s then, %.4f rad "
                "from the request, drift %.4f rad over %d cycles\n",
                c.name, speedBefore, inStop, stopCycles, speedAtRest, (atRest - atRequest).cwiseAbs().maxCoeff(),
                drift, after);
    EXPECT_TRUE(stopSeen);
    EXPECT_LT(inStop, 700) << "at rest within the stop time";
    EXPECT_LT(speedAtRest, 0.035);
    EXPECT_LE(drift, 0.02);
    if (c.programEnd) {
      EXPECT_LT(arm.speedAtEnd, 0.035);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, WeightedStops,
    ::testing::Values(WeightedStop{"EndInAJointMove", "jointA", true, 0.0},
                      WeightedStop{"EndInALinearMove", "squareB", true, 0.0},
                      WeightedStop{"ConsoleStopInAJointMove", "jointA", false, 0.0},
                      WeightedStop{"ConsoleStopInALinearMove", "squareB", false, 0.0},
                      WeightedStop{"EndInAJointMoveWithAnUnknownPayload", "jointA", true, 0.1},
                      WeightedStop{"ConsoleStopInAJointMoveWithAnUnknownPayload", "jointA", false, 0.1},
                      // The payload sags the flange off its line (about 25 mm): the stop's joint
                      // hold carries the arm from the stop's first cycle on, not the path's own
                      // deceleration (under which the wrist still swung at 0.17 rad/s at 0.7 s).
                      WeightedStop{"EndInALinearMoveWithAnUnknownPayload", "squareB", true, 0.1},
                      WeightedStop{"ConsoleStopInALinearMoveWithAnUnknownPayload", "squareB", false, 0.1}),
    [](const ::testing::TestParamInfo<WeightedStop>& i) { return std::string(i.param.name); });

}  // namespace
