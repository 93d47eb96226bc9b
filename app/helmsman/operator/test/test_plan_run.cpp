// A plan run on the simulated cell, loaded, paused and stopped through the
// operator service, with the arm of the simulated robot really moving. The
// cell has no motion bar: the primitive system then runs what the controller's
// console selects and does not consult the operating state, so neither the
// interface's mode confirmation nor an assignment starts a plan there; the
// start and the resume come from the console. The plan state is read as the
// robot state publisher reads it for the interface.
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CPrimitivePlan.h"
#include "OperatorTestFixture.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

namespace {

constexpr double k_deg = 3.141592653589793 / 180.0;

std::string jointText(const Eigen::VectorXd& q) {
  std::string s;
  for (int i = 0; i < q.size(); ++i) s += " data: \"" + std::to_string(q[i] / k_deg) + "\"";
  return s;
}

std::string moveNode(const char* name, const Eigen::VectorXd& target) {
  return std::string("node_list {\n  node_name: \"") + name +
         "\"\n  pt_name: \"MoveJ\"\n  pt_type: \"MOVE_JOINT\"\n  param_assignment {\n"
         "    lhs_param { name: \"target\" module_name: \"" + name +
         "\" type: \"VEC_7d\" category: \"PT_INPUT\" }\n    rhs_param { type: \"VEC_7d\" category: \"CONST\"" +
         jointText(target) + " }\n  }\n}\n";
}

std::string transition(const char* from, const char* to, bool whenReached) {
  std::string s = std::string("transit_list {\n  start_node_name: \"") + from + "\"\n  end_node_name: \"" + to + "\"\n";
  if (whenReached) {
    s += std::string("  trigger_condition {\n    condition_type: \"EQUAL\"\n    lhs_param { name: \"reachedTarget\" "
                     "module_name: \"") + from +
         "\" type: \"BOOL\" category: \"PT_STATE\" robotUnit: \"none\" }\n"
         "    rhs_param { type: \"BOOL\" category: \"CONST\" data: \"1\" }\n  }\n}\n";
  } else {
    s += "  trigger_condition { condition_type: \"NO_CHECK\" }\n}\n";
  }
  return s;
}

// A plan of three joint moves (lift to qL, forward to qA, back to q0) between
// the start and the end node, written into the user plans.
void writeThreeMovePlan(const std::string& folder, const char* name, const char* desc, const Eigen::VectorXd& qL,
                        const Eigen::VectorXd& qA, const Eigen::VectorXd& q0) {
  writeFile(folder + "user/" + name + ".plan",
            std::string("plan_name: \"") + name + "\"\nplan_desc: \"" + desc + "\"\n" +
                "config {\n  node_name: \"rootNode\"\n  pt_name: \"Plan\"\n  pt_type: \"PLAN\"\n}\n" +
                transition("startNode", "lift", false) + transition("lift", "forward", true) +
                transition("forward", "back", true) + transition("back", "end", true) + moveNode("lift", qL) +
                moveNode("forward", qA) + moveNode("back", q0) +
                "node_list {\n  node_name: \"end\"\n  pt_name: \"End\"\n  pt_type: \"END\"\n}\n");
}

}  // namespace

class OperatorPlanRun : public OperatorFixture {
protected:
  void SetUp() override {
    // Joint moves plan their trajectories on the process's task pool.
    PosixThread::setRealtimeEnabled(false);
    TaskPool* pool = Singleton<TaskPool>::instance();
    if (pool->state() != TaskPool::State::Started) {
      ASSERT_EQ(pool->start(2, 1, 20), QZV_OK);
    }
    OperatorFixture::SetUp();
  }
  /// Runs single cycles until cond holds; false when it never did or a cycle failed.
  /// At most max cycles count: a cycle begun while a task-pool job (a move planning its
  /// trajectory) is queued or running is followed by a short real-time wait and does not
  /// count, so max bounds the cycles the arm moves however late the job runs; at most 60 s.
  bool cyclesUntil(const std::function<bool()>& cond, int max) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < max;) {
      if (cond()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      const bool pending = jobPending();
      if (cycles(1) != 0) return false;
      if (pending) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        ++i;
      }
    }
    return cond();
  }
  /// The operator at the controller's console selects the plan: on a cell
  /// without a motion bar this runs it at once (the operating state is not
  /// consulted), and runs a paused plan on from its paused node.
  void consoleRun(const std::string& plan) {
    const std::vector<std::string> plans = robot->getPtSystem()->planNames();
    const auto at = std::find(plans.begin(), plans.end(), plan);
    ASSERT_NE(at, plans.end()) << plan;
    std::istringstream in("m\n" + std::to_string(at - plans.begin()) + "\n");
    std::ostringstream out;
    // The console waits for the control thread's answer: its request part runs meanwhile.
    std::atomic<bool> done{false};
    std::thread control([&] {
      while (!done.load()) {
        (void)robot->getPtSystem()->serviceRequests(robot->stateSet());
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    const QzvSt st = robot->consoleLoop(in, out);
    done.store(true);
    control.join();
    ASSERT_EQ(st, QZV_OK);
    EXPECT_NE(out.str().find("queued [" + plan + "] to run"), std::string::npos) << out.str();
  }
  /// A task-pool job is queued or running.
  static bool jobPending() {
    const TaskPool& pool = *Singleton<TaskPool>::instance();
    return pool.queuedJobs() + pool.runningJobs() > 0;
  }
  /// The plan information the robot state publisher sends to the interface.
  SystemPlanData planInfo() {
    SystemPlanData info;
    EXPECT_EQ(robot->getPtSystem()->getSystemPlanInfo(info), QZV_OK);
    return info;
  }
  Eigen::VectorXd joints() {
    RobotStateSnapshot snap;
    (void)db->m_stateSnapshot.read(&snap);
    return snap.sensor.joint_positions;
  }
};

TEST_F(OperatorPlanRun, AssignRunPauseResumeAndStopMoveTheSimulatedArm) {
  ASSERT_TRUE(cyclesUntil([&] { return planInfo().curPtName == k_holdPt; }, 300));
  ASSERT_EQ(db->m_robotData.motion_bar.type, static_cast<std::int32_t>(MotionBarType::None));

  // A short plan of the operator's own: joint 2 lifted by 1 degree, joint 1
  // forward by 4 degrees, then both back.
  const Eigen::VectorXd q0 = joints();
  ASSERT_EQ(q0.size(), 7);
  Eigen::VectorXd qL = q0;
  qL[1] += 1.0 * k_deg;
  Eigen::VectorXd qA = qL;
  qA[0] += 4.0 * k_deg;
  writeThreeMovePlan(db->m_robotData.plans_folder, "opShort", "lift, forward and back", qL, qA, q0);

  // Load: the service reloads the plan files and assigns the new plan; with the
  // mode confirmed as well nothing moves yet.
  pb::assignPlanRequest assign;
  assign.set_plan_name("opShort");
  pb::assignPlanResponse assignRep;
  const grpc::Status assigned = call(&Stub::assignPlan, assign, &assignRep);
  ASSERT_TRUE(assigned.ok()) << assigned.error_code() << " " << assignRep.error_message();
  ASSERT_TRUE(assignRep.result());
  ASSERT_EQ(cycles(1), 0);  // the status is the cycle's: published by its next run
  EXPECT_EQ(planInfo().assignedPlanName, "opShort");
  pb::switchAutoModeResponse autoRep;
  ASSERT_TRUE(call(&Stub::switchAutoMode, Empty(), &autoRep).ok());
  ASSERT_EQ(cycles(50), 0);
  EXPECT_EQ(planInfo().curPtName, k_holdPt);
  EXPECT_LT((joints() - q0).norm(), 1e-3);

  // Start: the plan leaves Hold, lifts joint 2 and moves joint 1 on.
  consoleRun("opShort");
  ASSERT_TRUE(cyclesUntil([&] { return planInfo().curPtName == "opShort"; }, 20)) << planInfo().curPtName;
  ASSERT_TRUE(cyclesUntil([&] { return planInfo().curNodePath.find("lift") != std::string::npos; }, 20))
      << planInfo().curNodePath;
  ASSERT_TRUE(cyclesUntil([&] { return planInfo().curNodePath.find("forward") != std::string::npos; }, 5000))
      << planInfo().curNodePath;
  EXPECT_NEAR(joints()[1], qL[1], 0.2 * k_deg);
  ASSERT_TRUE(cyclesUntil([&] { return joints()[0] - q0[0] > 1.0 * k_deg; }, 3000)) << joints()[0] - q0[0];

  // Pause in the middle of the move: the plan keeps its node, the arm comes to rest short of the target.
  pb::pausePlanResponse pause;
  ASSERT_TRUE(call(&Stub::pausePlan, pb::pausePlanRequest(), &pause).ok());
  EXPECT_TRUE(pause.result()) << pause.error_message();
  ASSERT_TRUE(cyclesUntil([&] { return planInfo().curPtName == k_holdPt; }, 20)) << planInfo().curPtName;
  EXPECT_NE(planInfo().pausedNodePath.find("forward"), std::string::npos) << planInfo().pausedNodePath;
  ASSERT_EQ(cycles(600), 0);
  const double rest = joints()[0];
  ASSERT_EQ(cycles(100), 0);
  EXPECT_NEAR(joints()[0], rest, 0.01 * k_deg);
  EXPECT_LT(rest, qA[0] - 0.2 * k_deg);

  // Resume: the paused node finishes (the plan does not start over), then the plan goes on.
  consoleRun("opShort");
  ASSERT_TRUE(cyclesUntil([&] { return planInfo().curPtName == "opShort"; }, 20)) << planInfo().curPtName;
  bool startedOver = false;
  ASSERT_TRUE(cyclesUntil(
      [&] {
        const std::string node = planInfo().curNodePath;
        startedOver = startedOver || node.find("lift") != std::string::npos;
        return node.find("back") != std::string::npos;
      },
      5000))
      << planInfo().curNodePath;
  EXPECT_FALSE(startedOver);
  EXPECT_NEAR(joints()[0], qA[0], 0.2 * k_deg);  // the forward target was reached first
  ASSERT_TRUE(cyclesUntil([&] { return qA[0] - joints()[0] > 0.5 * k_deg; }, 3000));

  // Stop: the hold primitive takes over and the arm comes to rest on the way back.
  pb::stopPlanResponse stop;
  ASSERT_TRUE(call(&Stub::stopPlan, pb::stopPlanRequest(), &stop).ok());
  EXPECT_TRUE(stop.result());
  ASSERT_TRUE(cyclesUntil([&] { return planInfo().curPtName == k_holdPt; }, 20)) << planInfo().curPtName;
  EXPECT_TRUE(planInfo().pausedNodePath.empty());
  ASSERT_EQ(cycles(600), 0);
  const double stopped = joints()[0];
  ASSERT_EQ(cycles(100), 0);
  EXPECT_NEAR(joints()[0], stopped, 0.01 * k_deg);
  EXPECT_GT(stopped, q0[0] + 0.2 * k_deg);
}

TEST_F(OperatorPlanRun, APlanMovesNodeToNodeWhileAnOperatorReaderIsHeldHalfWay) {
  ASSERT_TRUE(cyclesUntil([&] { return planInfo().curPtName == k_holdPt; }, 300));
  const Eigen::VectorXd q0 = joints();
  Eigen::VectorXd qL = q0;
  qL[1] += 1.0 * k_deg;
  Eigen::VectorXd qA = qL;
  qA[0] += 2.0 * k_deg;
  writeThreeMovePlan(db->m_robotData.plans_folder, "opHeld", "three short moves", qL, qA, q0);
  pb::assignPlanRequest assign;
  assign.set_plan_name("opHeld");
  pb::assignPlanResponse assignRep;
  ASSERT_TRUE(call(&Stub::assignPlan, assign, &assignRep).ok()) << assignRep.error_message();
  consoleRun("opHeld");
  CPtSystem* pts = robot->getPtSystem();
  ASSERT_TRUE(cyclesUntil([&] { return pts->status().curIsPlan; }, 20));

  // An operator-side reader (the state publisher, an rpc) stops inside the status it reads.
  std::atomic<bool> inside{false}, release{false};
  std::thread reader([&] {
    pts->readStatus([&](const PtSystemStatus&) {
      inside.store(true);
      while (!release.load()) std::this_thread::yield();
    });
  });
  ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
  std::vector<std::string> visited;
  int ran = 0, missed = 0, lastChange = 0;
  double prev = db->m_planTime;
  // At most 20000 cycles count, as in cyclesUntil: one begun while a job is pending does not.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0, counted = 0; counted < 20000 && std::chrono::steady_clock::now() < end &&
                               pts->m_curPt->getTypeName() == k_planPtType;
       ++i) {
    const bool pending = jobPending();
    if (cycles(1) != 0) break;
    std::string path, time, num;
    if (pts->m_curPt->getTypeName() != k_planPtType) break;
    ASSERT_EQ(pts->m_curPt->getActivePtPath(path, time, num), QZV_OK);
    // Within a node its time grows by a cycle every cycle: a cycle that left out the step shows.
    // (the node's own time and the path change a cycle apart at a transition: those two cycles are left out)
    if (!visited.empty() && visited.back() == path && i > lastChange + 1 && db->m_planTime <= prev) ++missed;
    if (visited.empty() || visited.back() != path) {
      visited.push_back(path);
      lastChange = i;
    }
    prev = db->m_planTime;
    ++ran;
    if (pending) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      ++counted;
    }
  }
  release.store(true);
  reader.join();
  std::string seen;
  for (const std::string& v : visited) seen += v + " ";
  ASSERT_GE(visited.size(), 3u) << seen;
  EXPECT_NE(seen.find("lift"), std::string::npos) << seen;
  EXPECT_NE(seen.find("forward"), std::string::npos) << seen;
  EXPECT_NE(seen.find("back"), std::string::npos) << seen;
  EXPECT_EQ(missed, 0) << "of " << ran << " cycles";
  EXPECT_EQ(pts->m_curPt->getPtName(), k_holdPt) << "the plan did not end";
  EXPECT_LT((joints() - q0).norm(), 0.3 * k_deg);
}
