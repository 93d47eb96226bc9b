#include "GuardRigSensorCali.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "CPrimitiveCaliCartForceSensor.h"
#include "CPrimitiveCaliJointDynamicTorqueSensorOffset.h"
#include "CPrimitiveCaliJointPositionLinkEncoder.h"
#include "CPrimitiveCaliJointStaticTorqueChannelOffset.h"
#include "CPrimitiveCaliJointTorqueSensorGain.h"
#include "CPrimitiveCaliJointTorqueSensorOffset.h"
#include "CPrimitiveCaliRobotDynamics.h"
#include "CPrimitiveCaliSensorAnalysis.h"
#include "CTaskPosture.h"
#include "ControlTestArm.h"
#include "PerfTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "QzvCaliSensorCommon.h"
#include "QzvEventQueue.h"
#include "RobotEvents.h"

namespace qzv::pttest::sensorcali {
namespace {

constexpr double k_degree = 0.017453292519943295;

// The application core's side of the channel offset calibration: the last result posted.
struct ChannelResults {
  std::mutex m;
  std::shared_ptr<EventCaliTorqueChannelOffset> last;
};
ChannelResults& channelResults() {
  static ChannelResults* const r = new ChannelResults;  // lives as long as the program: late jobs post to it
  return *r;
}
QzvEventQueue& channelQueue() {
  static QzvEventQueue* const queue = [] {
    auto* q = new QzvEventQueue;  // lives as long as the program
    EXPECT_EQ(q->addListener(k_eventIdCaliTorqueChannelOffset,
                             [](const std::shared_ptr<QzvEvent>& e) {
                               const std::lock_guard<std::mutex> lk(channelResults().m);
                               channelResults().last = std::dynamic_pointer_cast<EventCaliTorqueChannelOffset>(e);
                               return QZV_OK;
                             }),
              QZV_OK);
    EXPECT_EQ(q->start(false), QZV_OK);
    return q;
  }();
  return *queue;
}

std::string offsetsOff(const Eigen::VectorXd& got, const Eigen::VectorXd& want, double tol, const char* what) {
  if (got.size() != want.size()) return std::string(what) + " has " + std::to_string(got.size()) + " entries";
  for (Eigen::Index i = 0; i < got.size(); ++i) {
    if (!(std::abs(got[i] - want[i]) <= tol)) {
      std::ostringstream s;
      s << what << " " << got.transpose() << " are not the planted " << want.transpose();
      return s.str();
    }
  }
  return "";
}

bool fileStartingWith(const std::string& dir, const std::string& start) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().filename().string().rfind(start, 0) == 0) return true;
  }
  return false;
}

// The sensor offset calibrations end with the estimator holding the planted offsets (rounded to 2 decimals).
std::string estimatorHoldsPlanted(const SensorCaliRig& rig, double tol) {
  if (rig.estimator.getState() != QzvJointTorqueSensorOffsetState::Calibrated) return "the observer is not calibrated";
  return offsetsOff(rig.estimator.getOffset(), plantedJointOffsets(), tol, "the observer's offsets");
}

}  // namespace

Eigen::VectorXd plantedJointOffsets() {
  Eigen::VectorXd o(7);
  o << 1.25, -0.8, 0.43, -0.27, 0.12, -0.05, 0.31;
  return o;
}
Vec6 plantedWrenchOffset() { return (Vec6() << 3.0, -1.5, 7.25, 0.4, -0.2, 0.05).finished(); }

SensorCaliRig::SensorCaliRig() { EXPECT_EQ(estimator.init(Eigen::VectorXd::Zero(7)), QZV_OK); }

void SensorCaliRig::attach(GuardSim& sim, QzvObvCmdData& c, CPrimitiveBase& p) {
  pt = &p;
  cmd = &c;
  attached = true;
  c.tau_ext_offset = Eigen::VectorXd::Zero(7);
  c.cmd_vector = Eigen::VectorXd::Zero(7);
  sim.cmds.m_obvCmdData = &c;
  sim.data.gravity = Eigen::Vector3d(0.0, 0.0, -9.81);
  sim.obv.jnt_torque_offset_state = estimator.getState();
  sim.obv.force_sensor_state = QzvForceSensorState::Calibrated;
  if (sim.obv.tau_ext.size() != 7) sim.obv.tau_ext = Eigen::VectorXd::Zero(7);
  applySensors(sim);
}

void SensorCaliRig::applySensors(GuardSim& sim) const {
  QzvSensorData& s = sim.io.sensor;
  if (s.joint_torques.size() == 7) s.joint_torques += plantedJointOffsets();
  s.ft_wrench = plantedWrenchOffset();
  s.torque_sensor_channel_a = Eigen::VectorXd::Constant(7, 30000.0);
  s.torque_sensor_channel_b = Eigen::VectorXd::Constant(7, 35000.0);
  s.motor_temperatures = Eigen::VectorXd::Constant(7, 40.0);
  if (s.motor_positions.size() != 7) s.motor_positions = s.joint_positions;
}

void SensorCaliRig::world(GuardSim& sim, int) {
  if (!attached) return;
  Eigen::VectorXd off;
  QzvJointTorqueSensorOffsetState st;
  if (estimator.run(*cmd, &st, &off) == QZV_OK) sim.obv.jnt_torque_offset_state = st;
  if (cmd->obv_cmd == QzvObvCmd::ResetForceSensor) {
    sim.obv.force_sensor_state = QzvForceSensorState::Uncalibrated;
  } else if (cmd->obv_cmd == QzvObvCmd::SetForceSensorOffset) {
    wrenchApplied = cmd->ft_sensor_offset;
    if (cmd->tau_ext_offset.size() == 7) {
      QzvObvCmdData c;
      c.obv_cmd = QzvObvCmd::SetJointTorqueSensorOffset;
      c.tau_ext_offset = cmd->tau_ext_offset;
      (void)estimator.run(c, &st, &off);
      sim.obv.jnt_torque_offset_state = st;
    }
    sim.obv.force_sensor_state = QzvForceSensorState::Calibrated;
  }
  applySensors(sim);
  // The channels are sampled once every 176 cycles on the arm: here on every cycle, so
  // that the 60 samples come within the table's cycles.
  if (auto* channel = dynamic_cast<CPrimitiveCaliJointStaticTorqueChannelOffset*>(pt)) {
    channel->m_sampleCounter = CPrimitiveCaliJointStaticTorqueChannelOffset::k_samplePeriod;
  }
}

// ---- configurations ----

PtConfigParams offsetConfig() {
  PtConfigParams c = ptConfig("caliJointTorqueSensorOffset", "CALIJOINTTORQUESENSOROFFSET");
  c.m_taskParams.push_back(postureTask());
  c.m_inputParamConfigs.push_back(inputCfg("caliFilePrefix", ParamType::STRING));
  c.m_inputParamConfigs.push_back(inputCfg("waitTime", ParamType::DOUBLE));
  c.m_inputParamConfigs.push_back(inputCfg("dataSize", ParamType::INT));
  return c;
}

PtConfigParams dynamicOffsetConfig() {
  return perftest::constVelConfig("caliJointDynamicTorqueSensorOffset", "CALIJOINTDYNAMICTORQUESENSOROFFSET");
}

PtConfigParams channelConfig() {
  PtConfigParams c = ptConfig("caliJointStaticTorqueChannelOffset", "CALIJOINTSTATICTORQUECHANNELOFFSET");
  c.m_taskParams.push_back(postureTask());
  c.m_inputParamConfigs.push_back(inputCfg("waitTime", ParamType::DOUBLE));
  c.m_inputParamConfigs.push_back(inputCfg("caliFilePrefix", ParamType::STRING));
  c.m_outputParamConfigs.push_back(paramCfg("testPassed", ParamType::BOOL, ParamCategory::PT_OUTPUT));
  return c;
}

PtConfigParams gainConfig() {
  PtConfigParams c = ptConfig("caliJointTorqueSensorGain", "CALIJOINTTORQUESENSORGAIN");
  c.m_taskParams.push_back(postureTask());
  for (const auto& [n, t] : std::vector<std::pair<std::string, ParamType>>{
           {"caliLoad", ParamType::DOUBLE},
           {"numOfCaliJntConfigs", ParamType::INT},
           {"numOfDataPerConfig", ParamType::INT},
           {"caliJntConfig0", ParamType::VEC_7d},
           {"waitTime", ParamType::DOUBLE},
           {"maxJntVel", ParamType::VEC_7d},
           {"maxJntAcc", ParamType::VEC_7d},
           {"logFileCustomizedPrefix", ParamType::STRING},
           {"skippedConfigurationIndex", ParamType::ARRAY_INT}}) {
    c.m_inputParamConfigs.push_back(inputCfg(n, t));
  }
  c.m_stateParamConfigs.push_back(paramCfg("calibrationCompleted", ParamType::BOOL, ParamCategory::PT_STATE));
  return c;
}

PtConfigParams linkEncoderConfig() { return perftest::linkEncoderConfig(); }

PtConfigParams analysisConfig() {
  PtConfigParams c = ptConfig("caliSensorAnalysis", "CALISENSORANALYSIS");
  c.m_taskParams.push_back(postureTask());
  c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
  c.m_inputParamConfigs.push_back(inputCfg("waitTime", ParamType::DOUBLE));
  c.m_inputParamConfigs.push_back(inputCfg("durationTime", ParamType::DOUBLE));
  c.m_outputParamConfigs.push_back(paramCfg("testPassed", ParamType::BOOL, ParamCategory::PT_OUTPUT));
  return c;
}

PtConfigParams robotDynamicsConfig() {
  PtConfigParams c = ptConfig("caliRobotDynamics", "CALIROBOTDYNAMICS");
  c.m_inputParamConfigs.push_back(inputCfg("trajParams", ParamType::ARRAY_DOUBLE));
  c.m_taskParams.push_back(postureTask());
  return c;
}

PtConfigParams forceSensorConfig() {
  PtConfigParams c = ptConfig("CaliForceSensor", "CALIFORCESENSOR");
  c.m_taskParams.push_back(postureTask());
  c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
  c.m_inputParamConfigs.push_back(inputCfg("dataCollectionTime", ParamType::DOUBLE));
  c.m_inputParamConfigs.push_back(inputCfg("enableStaticCheck", ParamType::BOOL));
  return c;
}

// ---- inputs ----

// 100 samples after 50 ms, the applied copy installed.
void offsetInputs(SensorCaliRig&, GuardSim&, CPrimitiveBase& pt) {
  setInput(pt, "caliFilePrefix", std::string("Static_"));
  setInput(pt, "waitTime", 0.05);
  setInput(pt, "dataSize", std::int32_t{100});
}

// The last node of a plan: joint 1 swept from -25 to 35 deg at 20 deg/s (a range wide enough
// for its offset's sine fit; about 260 samples each way on the constant-velocity parts,
// where the analysis needs 100), the other joints' offsets handed over as the plan's
// earlier nodes found them, the collected offsets applied.
void dynamicOffsetInputs(SensorCaliRig&, GuardSim&, CPrimitiveBase& pt) {
  perftest::SweepInputs in;
  in.joint = 0;
  in.upper = 35.0;
  in.lower = -25.0;
  in.vels = {20.0};
  in.lastTest = true;
  in.level = 0;
  in.prefix = "Static_";
  perftest::setSweepInputs(pt, in);
  const Eigen::VectorXd planted = plantedJointOffsets();
  std::vector<double> earlier(planted.data(), planted.data() + planted.size());
  earlier[0] = 0.0;  // the sweep's joint: its offset is this node's to find
  setInput(pt, "trqSensorOffsetAllJnts", earlier);
}

// The arm's model whose channels are valid from the first sample; the result to the rig's queue.
void channelInputs(SensorCaliRig&, GuardSim& sim, CPrimitiveBase& pt) {
  sim.data.robot_type = QzvRobotType::Bullet;
  dynamic_cast<CPrimitiveCaliJointStaticTorqueChannelOffset&>(pt).m_eventQueue = &channelQueue();
  {
    const std::lock_guard<std::mutex> lk(channelResults().m);
    channelResults().last = nullptr;  // this run's result is waited for (channelPosted)
  }
  setInput(pt, "waitTime", 0.0);
  setInput(pt, "caliFilePrefix", std::string("Static_"));
}

// One configuration 2 deg off on joint 1, 20 samples after 50 ms.
void gainInputs(SensorCaliRig&, GuardSim&, CPrimitiveBase& pt) {
  ParamVector7d q(ctrltest::q0() / k_degree);
  q[0] += 2.0;
  setInput(pt, "caliLoad", 2.5);
  setInput(pt, "numOfCaliJntConfigs", std::int32_t{1});
  setInput(pt, "numOfDataPerConfig", std::int32_t{20});
  setInput(pt, "caliJntConfig0", q);
  setInput(pt, "waitTime", 0.05);
  setInput(pt, "maxJntVel", ParamVector7d(ParamVector7d::Constant(30.0)));
  setInput(pt, "maxJntAcc", ParamVector7d(ParamVector7d::Constant(60.0)));
  setInput(pt, "logFileCustomizedPrefix", std::string("gain"));
  setInput(pt, "skippedConfigurationIndex", std::vector<std::int32_t>{});
}

// One sweep of the last joint over +-3 deg at 10 deg/s, not the last of a series.
void linkEncoderInputs(SensorCaliRig&, GuardSim&, CPrimitiveBase& pt) {
  perftest::SweepInputs in;
  in.joint = 6;
  in.upper = 3.0;
  in.lower = -3.0;
  in.vels = {10.0};
  in.lastTest = false;
  in.level = 1;
  in.prefix = "Enc_";
  in.fitAmplitude = 1.0;
  perftest::setSweepInputs(pt, in);
  setInput(pt, "linkPosCaliTestType", std::string("SINGLE_TEST"));
  setInput(pt, "sineFitParams", std::vector<double>{0.0, 0.0, 0.0});
}

// 0.1 s of samples after 50 ms.
void analysisInputs(SensorCaliRig&, GuardSim&, CPrimitiveBase& pt) {
  setInput(pt, "waitTime", 0.05);
  setInput(pt, "durationTime", 0.1);
}

// Only joint 3 excited: its first harmonic's velocity amplitude 0.2 rad/s, every offset where the arm stands.
void robotDynamicsInputs(SensorCaliRig&, GuardSim& sim, CPrimitiveBase& pt) {
  std::vector<double> v(77, 0.0);
  for (int i = 0; i < 7; ++i) v[static_cast<std::size_t>(11 * i + 10)] = sim.io.sensor.joint_positions[i];
  v[11 * 2] = 0.2;
  setInput(pt, "trajParams", v);
}

// The wrist sensor installed; 50 ms of samples once the arm is still.
void forceSensorInputs(SensorCaliRig&, GuardSim& sim, CPrimitiveBase& pt) {
  sim.data.force_sensor.enable = true;
  setInput(pt, "dataCollectionTime", 0.05);
  setInput(pt, "enableStaticCheck", true);
}

// ---- end conditions ----

// Ended with the planted offsets applied, the record dated in the working folder and its applied copy installed.
std::string offsetDone(const SensorCaliRig& rig, const GuardSim& sim, const CPrimitiveBase& pt) {
  if (!pt.m_terminated) return "it has not terminated";
  std::string why = estimatorHoldsPlanted(rig, 0.011);
  if (!why.empty()) return why;
  const std::string& dir = sim.data.calibration_folder;
  if (!std::filesystem::exists(dir + "cali_jointTorqueSensorOffset.cali")) return "the applied copy is not in " + dir;
  if (!fileStartingWith(".", "CaliDataJointTorqueSensorOffset_Static_")) return "its dated record was not written";
  return "";
}

// The sweep analysed and the collected offsets applied and stored: joint 1's, found by the
// sweep's fit (1.26 for the planted 1.25 on this arm), within 0.03 Nm of the planted one,
// the others handed over as planted.
std::string dynamicOffsetDone(const SensorCaliRig& rig, const GuardSim& sim, const CPrimitiveBase& pt) {
  const auto& d = dynamic_cast<const CPrimitiveCaliJointDynamicTorqueSensorOffset&>(pt);
  if (!pt.m_terminated) {
    return std::string("it has not terminated (sweep finished: ") + (d.m_sweepFinished ? "yes" : "no") +
           ", analysis taken: " + (d.analysisTaken() ? "yes" : "no") +
           ", offsets applied: " + (d.m_isResultApplied ? "yes" : "no") + ", record written: " +
           (d.isFileWritten() ? "yes" : "no") + ")";
  }
  if (rig.estimator.getState() != QzvJointTorqueSensorOffsetState::Calibrated) return "the observer is not calibrated";
  const Eigen::VectorXd& held = rig.estimator.getOffset();
  std::string why = offsetsOff(held.head(1), plantedJointOffsets().head(1), 0.03, "the offset found by the sweep");
  if (why.empty()) why = offsetsOff(held.tail(6), plantedJointOffsets().tail(6), 0.011, "the handed-over offsets");
  if (!why.empty()) return why;
  if (!(held - d.m_offsetMean).isZero(0.0)) return "the observer holds other offsets than found";
  if (!std::filesystem::exists(sim.data.calibration_folder + "cali_jointTorqueSensorOffset.cali")) {
    return "the applied copy is not in " + sim.data.calibration_folder;
  }
  return "";
}

bool channelPosted(const CPrimitiveBase& pt) {
  if (!pt.m_terminated) return true;
  const std::lock_guard<std::mutex> lk(channelResults().m);
  return channelResults().last != nullptr;
}

// The 60 samples analysed and posted: the torque offsets are the planted ones.
std::string channelDone(const SensorCaliRig&, const GuardSim&, const CPrimitiveBase& pt) {
  if (!pt.m_terminated) return "it has not terminated";
  std::shared_ptr<EventCaliTorqueChannelOffset> e;
  {
    const std::lock_guard<std::mutex> lk(channelResults().m);
    e = channelResults().last;
  }
  if (e == nullptr) return "no result was posted";
  if (e->fileName != "Static_") return "the result names " + e->fileName;
  if (!(e->channelAOffsets.array() == 30000.0).all()) return "the channel A offsets are not the channels' reading";
  return offsetsOff(e->torqueOffset, plantedJointOffsets(), 0.011, "the posted torque offsets");
}

// At the configuration, its samples logged: the header and 20 lines of the configuration.
std::string gainDone(const SensorCaliRig&, const GuardSim& sim, const CPrimitiveBase& pt) {
  if (!stateFlag(pt, "calibrationCompleted")) return "the calibration is not completed";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(sim.data.calibration_folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("gain_", 0) != 0 || e.path().extension() != ".csv") continue;
    std::ifstream in(e.path());
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    return lines == 2 + 20 ? std::string() : "its log holds " + std::to_string(lines) + " lines, not 22";
  }
  return "no log was written in " + sim.data.calibration_folder;
}

// The sweep analysed: its fit stored in the dated link-encoder record.
std::string linkEncoderDone(const SensorCaliRig&, const GuardSim&, const CPrimitiveBase& pt) {
  if (!pt.m_terminated) return "it has not terminated";
  const auto& e = dynamic_cast<const CPrimitiveCaliJointPositionLinkEncoder&>(pt);
  if (!std::filesystem::exists("CaliDataJointPositionLinkEncoder_" + e.m_dateTimeString + ".cali")) {
    return "its record was not written";
  }
  return "";
}

// The samples analysed and the report written.
std::string analysisDone(const SensorCaliRig&, const GuardSim&, const CPrimitiveBase& pt) {
  if (!pt.m_terminated) return "it has not terminated";
  if (!fileStartingWith(".", "CaliSensorAnalysis_Static_")) return "its report was not written";
  return "";
}

// Joint 3 follows its excitation (about 3 deg in 0.3 s) while the others hold.
std::string robotDynamicsDone(const SensorCaliRig&, const GuardSim& sim, const CPrimitiveBase& pt) {
  const auto* p = dynamic_cast<const CTaskPosture*>(pt.getControlTask("PostureControl"));
  if (p == nullptr) return "no posture task";
  const double moved = (sim.io.sensor.joint_positions[2] - p->m_goalJntPos[2]) / k_degree;
  const double goal = (p->m_goalJntPos[2] - ctrltest::q0()[2]) / k_degree;
  if (!(goal > 1.0)) return "joint 3's excitation is at " + std::to_string(goal) + " deg";
  if (!(std::abs(moved) < 1.0)) return "joint 3 is " + std::to_string(moved) + " deg off its excitation";
  return "";
}

// Ended with the planted wrist sensor and joint torque offsets applied.
std::string forceSensorDone(const SensorCaliRig& rig, const GuardSim&, const CPrimitiveBase& pt) {
  if (!pt.m_terminated) return "it has not terminated";
  const Vec6 want = plantedWrenchOffset();
  if (!((rig.wrenchApplied - want).cwiseAbs().maxCoeff() <= 1e-6)) {
    std::ostringstream s;
    s << "the wrist sensor offset applied is " << rig.wrenchApplied.transpose();
    return s.str();
  }
  return estimatorHoldsPlanted(rig, 0.011);
}

}  // namespace qzv::pttest::sensorcali
