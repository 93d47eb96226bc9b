/*
 * Builds the simulated bench and the configurations that the polishing tests run on. A rig records
 * the tool pose at construction, derives waypoints from that fixed pose and writes them as
 * protobuf text where a primitive finds them by file name. The configuration builders declare a
 * primitive's inputs and its pair of tasks, and the setters then fill in the declared inputs. A
 * test builds the rig first, writes its files, makes the primitive from a configuration, sets the
 * inputs and only then enters and cycles it.
 */
#pragma once
// Pieces of the polishing tests: the contact rig with a plane 1 mm beyond the
// tool tip (normal against the tool's z axis), trajectory pattern files
// written into the rig's trajectory folder, and the primitive configurations.
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include <filesystem>
#include <fstream>

#include "ContactTestRig.h"
#include "PtMotionTestUtil.h"
#include "QzvTempDir.h"
#include "QzvTaughtPath.h"
#include "QzvTrajectoryParam.h"

namespace qzv::polishtest {

using cptest::ContactSim;
using PInputs = std::vector<std::pair<std::string, ParamType>>;

// pos, rot and wrench have no initialiser, and Eigen leaves fixed-size members unset, so a point
// built by hand must fill all three; PolishRig::point() does. pos and rot are read in the frame
// named by type and ref.
struct FilePoint {
  Eigen::Vector3d pos;
  Eigen::Matrix3d rot;
  Eigen::Matrix<double, 6, 1> wrench;
  double velocity = 0.03;
  double acceleration = 0.5;
  PathProfile profile = PathProfile::line;
  std::string zone = "Z5";
  CoordinateType type = CoordinateType::WORLD;
  std::string ref = "WORLD_ORIGIN";
};

// The simulation's states keep the address of the objects member, so a rig must stay where it was
// built while its primitives run.
struct PolishRig {
  ContactSim sim;
  QzvObjPool objects;
  test::TempDir tmp{"polish"};
  std::string trajDir;
  QzvFrame start;
  explicit PolishRig(bool sensor = false) : sim(sensor) {
    pttest::setSpeedLimits(sim.data);
    sim.states.m_objPool = &objects;
    // Only config_path is handed to the simulation. trajDir must keep its place relative to it,
    // two levels up from "arm" and then down into "trajectory", or files written here are not the
    // ones a primitive opens.
    sim.data.config_path = tmp.path() + "/specs/robot/arm";
    // The trailing slash matters, because writeFile() and the tests append the bare file name.
    trajDir = tmp.path() + "/specs/trajectory/";
    std::filesystem::create_directories(trajDir);
    std::filesystem::create_directories(sim.data.config_path);
    // Taken before any cycle has run and not updated afterwards, so waypoints and travelled
    // distances refer to the entry pose even after the arm has moved.
    start = sim.tcp();
    // A plane 1 mm beyond the tool tip, facing the tool.
    sim.surface.kind = cptest::Surface::Plane;
    sim.surface.normal = -start.m_rot.col(2);
    // A waypoint with z = 0.001 therefore lies on the plane, while z = 0 stays 1 mm clear of it.
    // Tests that need another surface overwrite these fields before entering the primitive.
    sim.surface.point = start.m_pos + 0.001 * start.m_rot.col(2);
  }
  /// A point at (x, y, z) in the entry tool frame.
  Eigen::Vector3d at(double x, double y, double z = 0.0) const {
    return start.m_pos + start.m_rot * Eigen::Vector3d(x, y, z);
  }
  // The orientation is the entry one, so a path of such points never turns the tool. A negative fz
  // presses on the plane: the tests write -10 and expect a contact force of 10 N.
  FilePoint point(double x, double y, double z, double fz) const {
    FilePoint p;
    p.pos = at(x, y, z);
    p.rot = start.m_rot;
    p.wrench << 0, 0, fz, 0, 0, 0;
    return p;
  }
  // An ASSERT_ failure returns from this function only, so the calling test runs on without the
  // file unless it checks for fatal failures itself.
  void writeFile(const std::string& name, const std::vector<FilePoint>& pts) const {
    QzvTrajectoryParam traj;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      auto p = std::make_shared<PointPattern>();
      p->m_name = "P" + std::to_string(i);
      // The pose is stored as given, without conversion. Changing a point's type to OBJ therefore
      // changes what its numbers mean: the same position is then read relative to the object named
      // by ref.
      p->m_coord.frame = QzvFrame(pts[i].pos, pts[i].rot);
      p->m_coord.coordType = pts[i].type;
      p->m_coord.coordRef = pts[i].ref;
      p->m_wrench = pts[i].wrench;
      p->m_velocity = pts[i].velocity;
      p->m_acceleration = pts[i].acceleration;
      p->m_pathProfile = pts[i].profile;
      p->m_blendZone = pts[i].zone;
      traj.m_patterns.push_back(p);
    }
    proto::TrajectoryParams msg;
    ASSERT_EQ(traj.qzvTrajectoryToProto(&msg, true), QZV_OK);
    std::string text;
    ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(msg, &text));
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the function returns. An earlier file of the same name is replaced.
    std::ofstream(trajDir + name) << text;
  }
  /// Contact force magnitude on the tool, N.
  double contactForce() const { return sim.wrench.head<3>().norm(); }
};

// k_polishInputs and k_stiffInputs are built from this list at start-up, so it must stay defined
// above them.
inline const PInputs k_hybridInputs = {
    {"fileName", ParamType::STRING},       {"equalRadius", ParamType::DOUBLE},   {"maxPathJerk", ParamType::DOUBLE},
    {"maxCornerAcc", ParamType::DOUBLE},   {"maxCornerJerk", ParamType::DOUBLE}, {"targetTolLevel", ParamType::INT},
    {"preferJntPos", ParamType::VEC_7d},   {"forceAxis", ParamType::VEC_6i},     {"maxForceVel", ParamType::DOUBLE},
    {"maxForceAcc", ParamType::DOUBLE},    {"frictionViscousCoeff", ParamType::DOUBLE}};

// base is taken by value, so the shared list passed in stays unchanged. Names are appended without
// a check for duplicates.
inline PInputs withInputs(PInputs base, const PInputs& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// Callers adapt the returned copy where a primitive differs, for example the linkName of the COP
// task or the kv of the impedance task.
inline QzvTaskParams unifiedCfg(QzvTaskType type = QzvTaskType::TASK_UNIFIED, const std::string& name = "UnifiedControl") {
  QzvTaskParams u = cptest::taskCfg(name, type, 1000.0, 60.0);
  u.maxIForce = Eigen::VectorXd::Constant(6, 1.0);
  return u;
}

/// Polish's inputs: the hybrid ones and the edge-learnt trajectory's frame and force direction.
inline const PInputs k_polishInputs = withInputs(k_hybridInputs, {{"edgeLearntTrajFrame", ParamType::BOOL},
                                                                  {"edgeLearntTrajForceCtrlDir", ParamType::INT}});
/// PolishStiff's: Polish's and the contact angle control switch.
inline const PInputs k_stiffInputs = withInputs(k_polishInputs, {{"contactAngCtrlEnable", ParamType::BOOL}});
/// The learning inputs of PolishILC and PolishStiffILC (one learning and one decay rate).
inline const PInputs k_ilcInputs = {{"enableILC", ParamType::BOOL},          {"enableILCTraining", ParamType::BOOL},
                                    {"restartILCTraining", ParamType::BOOL}, {"learningRate", ParamType::DOUBLE},
                                    {"decayRate", ParamType::DOUBLE},        {"learningRateType", ParamType::INT},
                                    {"ILCForwardSteps", ParamType::INT},     {"ILCFile", ParamType::STRING}};
/// PolishStiffer's inputs.
inline const PInputs k_stifferInputs = {{"fileName", ParamType::STRING},       {"equalRadius", ParamType::DOUBLE},
                                        {"maxPathJerk", ParamType::DOUBLE},    {"maxCornerAcc", ParamType::DOUBLE},
                                        {"maxCornerJerk", ParamType::DOUBLE},  {"targetTolLevel", ParamType::INT},
                                        {"preferJntPos", ParamType::VEC_7d},   {"normalDir", ParamType::INT},
                                        {"reverseTrajectory", ParamType::BOOL}, {"tcpFCFrame", ParamType::BOOL},
                                        {"trajTranslation", ParamType::BOOL},  {"forceAxis", ParamType::VEC_6i},
                                        {"ffRatio", ParamType::DOUBLE}};
/// EdgeLearning's inputs.
inline const PInputs k_edgeInputs = {
    {"normalDir", ParamType::INT},          {"initMotionCtrlDir", ParamType::VEC_3d},
    {"targetForce", ParamType::DOUBLE},     {"maxTcpForce", ParamType::DOUBLE},
    {"maxPosError", ParamType::DOUBLE},     {"motionVel", ParamType::DOUBLE},
    {"maxAngAdjustVel", ParamType::DOUBLE}, {"velAdjustRatio", ParamType::DOUBLE},
    {"estimatedFriction", ParamType::DOUBLE}, {"maxFreeMotionDuration", ParamType::DOUBLE},
    {"maxEdgeTraversalDistance", ParamType::DOUBLE}, {"maxEdgeTraversalTime", ParamType::DOUBLE},
    {"recordTrajFlag", ParamType::BOOL},    {"waypointDist", ParamType::DOUBLE},
    {"pathFileName", ParamType::STRING},    {"recordedTrajVel", ParamType::DOUBLE},
    {"targetTolLevel", ParamType::INT}};

/// A winding taught path of n points in the plane z = 0.2 m, 2 mm apart, with no repeating piece.
inline std::vector<TaughtPoint> windingTaughtPath(int n) {
  std::vector<TaughtPoint> taught;
  Eigen::Vector2d p(0.4, -0.1);
  for (int k = 0; k < n; ++k) {
    TaughtPoint t;
    t.pos = Eigen::Vector3d(p.x(), p.y(), 0.2);
    taught.push_back(t);
    // The two sines repeat after about 57 and 25 points, so the heading keeps varying. It stays
    // within 0.9 + 0.5 = 1.4 rad, less than a quarter turn, so x grows at each step and the path
    // cannot cross itself.
    const double th = 0.9 * std::sin(k / 9.0) + 0.5 * std::sin(k / 4.0 + 1.0);
    // The direction has unit length, which makes each step exactly 2 mm. The point is stored
    // before the move, so the path starts at (0.4, -0.1, 0.2).
    p += 0.002 * Eigen::Vector2d(std::cos(th), std::sin(th));
  }
  return taught;
}

/// The inputs of COPAdmit; PolishEdge (edge) has "enableWorkFrame" besides.
inline PInputs copInputs(bool edge) {
  PInputs in = {{"forceAxis", ParamType::VEC_6i},    {"copAxis", ParamType::VEC_6i},
                {"velDirInWorkFrame", ParamType::VEC_3d}, {"goalWrench", ParamType::VEC_6d},
                {"goalCop", ParamType::VEC_3d},      {"trapezoidHeight", ParamType::DOUBLE},
                {"trapezoidSlope", ParamType::DOUBLE}, {"trapezoidPeriod", ParamType::DOUBLE}};
  // Position 3 puts the switch between "velDirInWorkFrame" and "goalWrench"; inserting an entry
  // earlier in the list above would shift it.
  if (edge) in.insert(in.begin() + 3, {"enableWorkFrame", ParamType::BOOL});
  return in;
}

// taskType changes the type of the first task only; its name stays "UnifiedControl" and the
// posture task always comes second.
inline PtConfigParams polishConfig(const std::string& type, const PInputs& inputs,
                                   QzvTaskType taskType = QzvTaskType::TASK_UNIFIED) {
  return cptest::config(type, inputs, {{"reachedTarget", ParamType::BOOL}},
                        {unifiedCfg(taskType), cptest::postureCfg()});
}

/// MovePolish's configuration, or with cop MovePolishCOP's (the centre-of-pressure inputs and task).
inline PtConfigParams movePolishConfig(bool cop) {
  // forceAxis is a VEC_6d here but a VEC_6i in the hybrid, COP and PolishStiffer lists, so tests
  // of this primitive set it with a ParamVector6d.
  PInputs in = {{"fileName", ParamType::STRING},         {"forceAxis", ParamType::VEC_6d},
                {"frictionViscousCoeff", ParamType::DOUBLE}, {"preferJntPos", ParamType::VEC_7d},
                {"forceScale", ParamType::DOUBLE},       {"velocityScale", ParamType::DOUBLE},
                {"reverseTrajectory", ParamType::BOOL},  {"trajectoryOffset", ParamType::COORD},
                {"stepMode", ParamType::INT}};
  if (cop) {
    in.emplace_back("copAxis", ParamType::VEC_6i);
    in.emplace_back("goalCop", ParamType::VEC_3d);
  }
  QzvTaskParams copTask = unifiedCfg(QzvTaskType::TASK_COPADMIT, "COPAdmitControl");
  copTask.linkName = "tcp";  // with the wrist sensor the task controls the TCP
  std::vector<QzvTaskParams> tasks = {cop ? copTask : unifiedCfg(), cptest::postureCfg()};
  PtConfigParams c = cptest::config(cop ? "MOVEPOLISH_COP" : "MOVEPOLISH", in,
                                    {{"reachedTarget", ParamType::BOOL}, {"waypointIndex", ParamType::INT}}, tasks);
  // Outputs are added after config() has returned, each marked PT_OUTPUT, which keeps them apart
  // from the states passed above.
  for (const auto& [n, t] : PInputs{{"firstPoseOut", ParamType::COORD},
                                    {"firstWrenchOut", ParamType::VEC_6d},
                                    {"forceAxisOut", ParamType::VEC_6d}})
    c.m_outputParamConfigs.push_back(pttest::paramCfg(n, t, ParamCategory::PT_OUTPUT));
  return c;
}

// T is deduced from the argument, so the literal picks the type: 2 passes an int and 2.0 a double.
// Callers write the form that matches the declared ParamType.
template <class T>
void setIn(CPrimitiveBase& p, const std::string& name, const T& v) {
  cptest::setIn(p, name, v);
}

// Fills the inputs that the hybrid primitives share, and skips the optional ones that the
// configuration does not declare. axes is ignored without notice when there is no "forceAxis".
inline void hybridInputs(CPrimitiveBase& pt, const std::string& file, const ParamVector6i& axes) {
  setIn(pt, "fileName", file);
  setIn(pt, "equalRadius", 0.1);
  setIn(pt, "maxPathJerk", 20.0);
  setIn(pt, "maxCornerAcc", 2.0);
  setIn(pt, "maxCornerJerk", 200.0);
  setIn(pt, "targetTolLevel", 2);
  // This input is given in degrees, hence the conversion of the joint angles.
  setIn(pt, "preferJntPos", pttest::toDeg(ctrltest::q0()));
  if (pt.m_inputParams.getParams("forceAxis") != nullptr) setIn(pt, "forceAxis", axes);
  // The admittance variants have no wrench-rate or friction inputs.
  if (pt.m_inputParams.getParams("maxForceVel") != nullptr) {
    // The check on "maxForceVel" stands for all three inputs, so a configuration that declares it
    // must declare the other two as well.
    setIn(pt, "maxForceVel", 40.0);
    setIn(pt, "maxForceAcc", 400.0);
    setIn(pt, "frictionViscousCoeff", 0.0);
  }
}

/// Cycles the primitive on the rig while real time passes until `ready` holds (the job's work).
template <class Pred>
bool waitReady(ContactSim& sim, CPrimitiveBase& pt, Pred ready, int limitMs = 20000) {
  // The steady clock keeps the limit independent of changes to the wall clock.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  // ready is tested before the deadline and before a cycle: a condition that already holds returns
  // true without cycling, and one met during the last cycle still counts. A false result means
  // either a timeout or a failed cycle.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (sim.cycle(pt) != QZV_OK) return false;
    // Simulated cycles alone would run through faster than real time; the pause lets a background
    // job make progress between them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qzv::polishtest
