#include "GuardRigContact.h"

#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AssemblyTestUtil.h"
#include "CaliObjectContour.h"
#include "CPrimitiveEdgeLearning.h"
#include "CPrimitiveMovePolish.h"
#include "CPrimitiveObjContour.h"
#include "ForcePtRig.h"
#include "InteractionTestRig.h"
#include "PolishTestUtil.h"
#include "PtMotionTestUtil.h"
#include "QzvTempDir.h"
#include "QzvTrajectoryParam.h"

namespace qzv::pttest {

namespace {

QzvRobotData armOf(GuardArm kind) {
  QzvRobotData d = ctrltest::arm();
  for (std::size_t i = 1; i < d.links.size(); ++i) {
    switch (kind) {
      case GuardArm::Table:  // the primitive tests' bounds
        d.links[i].jointMaxTorque = 300.0;
        d.links[i].jointMaxTorqueDiff = 1000.0;
        break;
      case GuardArm::Contact:  // the contact tests' bounds: a stiff surface is met within a cycle
        d.links[i].jointMaxTorque = 1e4;
        d.links[i].jointMaxTorqueDiff = 1e5;
        break;
      case GuardArm::LongArm:
        d.links[i].jointMaxTorque = 3000.0;
        d.links[i].jointMaxTorqueDiff = 10000.0;
        break;
    }
  }
  if (kind == GuardArm::Contact) d.force_sensor.enable = false;
  if (kind == GuardArm::LongArm) {
    test::scaleArm(d, 10.0);
    d.force_sensor.enable = false;
    d.robot_name = "ZK7A";
    d.manual_tcp_speed_limit = 0.25;
    d.manual_tcp_angular_speed_limit = 0.5;
    d.max_payload_limit = 10.0;
  }
  return d;
}

}  // namespace

GuardSim::GuardSim(GuardArm kind)
    : arm(kind), data(armOf(kind)), plant(test::makeModel("rbdyn")), obv(ctrltest::obvState()) {
  pttest::wireArmRig(*this, kind == GuardArm::LongArm ? test::floatingPose() : ctrltest::q0());
  if (kind == GuardArm::Table) return;
  EXPECT_EQ(plant->getLinkId("flange", &m_flangeId), QZV_OK);
  EXPECT_EQ(plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities), QZV_OK);
  if (kind == GuardArm::LongArm) obv.force_sensor_state = QzvForceSensorState::Calibrated;
  touch();
}

QzvSt GuardSim::step() {
  io.sensor.hw_status = QzvRobotHWStatus::Running;
  io.sensor.link_positions = io.sensor.joint_positions;
  io.sensor.motor_based_positions = io.sensor.joint_positions;
  QzvSt st = ctl.run(io.sensor, obv, nullptr, sysState, &act);
  if (st != QZV_OK) return st;
  if ((st = plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities)) != QZV_OK) {
    return st;
  }
  io.actuator.joint_torque_cmd = act.joint_torque_cmd;
  if (arm == GuardArm::Table) return plant->stepSimulation(0.001f, io);
  io.actuator.joint_torque_cmd += m_J.transpose() * wrench;
  if ((st = plant->stepSimulation(0.001f, io)) != QZV_OK) return st;
  if ((st = plant->updateJointSpaceDynamics(io.sensor.joint_positions, io.sensor.joint_velocities)) != QZV_OK) {
    return st;
  }
  touch();
  return QZV_OK;
}

void GuardSim::touch() {
  if (arm == GuardArm::Table) return;
  QzvFrame T;
  (void)plant->getTransformationMatrix(m_flangeId, T);
  (void)plant->getJacobian(m_flangeId, T.m_pos, m_J);
  const Vec6 twist = m_J * io.sensor.joint_velocities;
  const Eigen::Vector3d r = T.m_rot * peg.tip;
  const Eigen::Vector3d v = twist.head<3>() + twist.tail<3>().cross(r);
  wrench = hand;
  auto push = [&](const Eigen::Vector3d& n, double depth, double stiffness, double damping) {
    const double fn = std::max(0.0, stiffness * depth - damping * v.dot(n));
    wrench.head<3>() += fn * n;
    wrench.tail<3>() += r.cross(fn * n);
  };
  Eigen::Vector3d n;
  const double d = surface.depth(T.m_pos + r, n);
  if (d > 0.0) push(n, d, surface.stiffness, surface.damping);
  holeTouch = holePlaced ? holetest::holeContact(hole, peg, T.m_pos + r) : holetest::HoleContact{};
  if (holeTouch.kind != holetest::HoleContact::Free) push(holeTouch.direction, holeTouch.overlap, hole.stiffness, hole.damping);
  if (holeTouch.bottom > 0.0) push(hole.normal, holeTouch.bottom, hole.stiffness, hole.damping);
  obv.jnt_wrench_b = wrench;
  obv.jnt_wrench_a = wrench;
  obv.ext_wrench.head<3>() = T.m_rot.transpose() * wrench.head<3>();
  obv.ext_wrench.tail<3>() = T.m_rot.transpose() * wrench.tail<3>();
  obv.ext_wrench_a = data.force_sensor.enable ? obv.ext_wrench : Vec6::Zero();
  obv.tcp_pose = T;
  obv.flange_pose = T;
  obv.tcp_vel = twist;
  for (std::size_t i = 0; i < obv.link_poses.size(); ++i) {
    (void)plant->getTransformationMatrix(static_cast<int>(i), obv.link_poses[i]);
  }
}

void GuardSim::placePlane(double gap) {
  const QzvFrame t = tcp();
  surface.kind = cptest::Surface::Plane;
  surface.normal = -t.m_rot.col(2);
  surface.point = t.m_pos + gap * t.m_rot.col(2);
  touch();
}

void GuardSim::placeCylinder(double radius, const Eigen::Vector3d& side, double gap) {
  const QzvFrame t = tcp();
  surface.kind = cptest::Surface::Cylinder;
  surface.normal = t.m_rot.col(2);
  surface.radius = radius;
  surface.point = t.m_pos + t.m_rot * side.normalized() * (radius + gap);
  touch();
}

void GuardSim::placeHole(double gap, double depth) {
  QzvFrame T;
  (void)plant->getTransformationMatrix(m_flangeId, T);
  const Eigen::Vector3d a = T.m_rot.col(2);
  hole.depth = depth;
  hole.normal = -a;
  hole.centre = T.m_pos + T.m_rot * peg.tip + gap * a;
  holePlaced = true;
  touch();
}

namespace contactrows {

namespace {

const test::TempDir& folder() {
  static const test::TempDir dir("cycleguard-contact");
  return dir;
}

template <class T>
void set(CPrimitiveBase& pt, const std::string& name, const T& v) {
  ASSERT_EQ(pt.setInputParamsData(name, &v), QZV_OK) << name;
}

bool flag(const CPrimitiveBase& pt, const char* name) {
  bool v = false;
  const ParamBase* p = pt.m_stateParams.find(name);
  if (p != nullptr && p->m_hasData) (void)pt.getStateParamsData(name, &v);
  return v;
}

std::string mm(double metres) {
  std::ostringstream s;
  s.precision(3);
  s << metres * 1e3 << " mm";
  return s.str();
}

std::string newton(double f) {
  std::ostringstream s;
  s.precision(3);
  s << f << " N";
  return s.str();
}

// A trajectory pattern file of points in the TCP's axes at `start`, each pressing `fz` along the TCP's z.
void writePath(const std::string& name, const QzvFrame& start, const std::vector<Eigen::Vector3d>& points, double fz,
               double velocity) {
  QzvTrajectoryParam traj;
  for (std::size_t i = 0; i < points.size(); ++i) {
    auto p = std::make_shared<PointPattern>();
    p->m_name = "P" + std::to_string(i);
    p->m_coord.frame = QzvFrame(start.m_pos + start.m_rot * points[i], start.m_rot);
    p->m_coord.coordType = CoordinateType::WORLD;
    p->m_coord.coordRef = "WORLD_ORIGIN";
    p->m_wrench << 0, 0, fz, 0, 0, 0;
    p->m_velocity = velocity;
    p->m_acceleration = 0.5;
    p->m_pathProfile = PathProfile::line;
    p->m_blendZone = "Z5";
    traj.m_patterns.push_back(p);
  }
  proto::TrajectoryParams msg;
  ASSERT_EQ(traj.qzvTrajectoryToProto(&msg, true), QZV_OK);
  std::string text;
  ASSERT_TRUE(google::protobuf::TextFormat::PrintToString(msg, &text));
  std::ofstream(trajectoryDir() + name) << text;
}

constexpr double k_pathForce = 10.0;  // N, what the polishing rows press with

// The contact force within 3 N of `goal`, in contact (the world pushes the tool back).
std::string holdsForce(const GuardSim& sim, double goal) {
  const double f = sim.contactForce();
  return std::fabs(f - goal) <= 3.0 ? std::string()
                                    : "the contact force is " + newton(f) + ", not " + newton(goal) + " within 3 N";
}

}  // namespace

const std::string& configPath() {
  static const std::string path = [] {
    std::filesystem::create_directories(folder() + "specs/trajectory");
    std::filesystem::create_directories(folder() + "specs/robot/arm");
    std::filesystem::create_directories(folder() + "calibration");
    return folder() + "specs/robot/arm";
  }();
  return path;
}

const std::string& trajectoryDir() {
  static const std::string dir = (configPath(), folder() + "specs/trajectory/");
  return dir;
}

const std::string& calibrationDir() {
  static const std::string dir = (configPath(), folder() + "calibration/");
  return dir;
}

// ---- ScrewFasten: the screw driven into a hole on the contact arm ----

PtConfigParams screwConfig() { return asmtest::screwConfig(); }

constexpr const char* k_screwDone = "screwdriverFinished";  // longer than a short string holds in place

// The tip 3 mm inside a hole of 8 mm: the screw goes down 5 mm to its bottom.
void screwInputs(GuardSim& sim, CPrimitiveBase& pt) {
  sim.placeHole(-0.003, 0.008);
  // The screwdriver's "finished" signal among the system states (not given during the run).
  ASSERT_EQ(sim.sysStates.addParams(ParamType::BOOL, k_screwDone), QZV_OK);
  const bool no = false;
  ASSERT_EQ(sim.sysStates.setData(k_screwDone, &no), QZV_OK);
  sim.states.m_sysStates = &sim.sysStates;
  asmtest::ScrewInputs in;
  in.insertVel = 0.01;
  in.maxContactForce = 6.0;
  in.ioFinish = k_screwDone;
  asmtest::setScrewInputs(pt, in);
}

std::string screwDone(const GuardSim& sim, const CPrimitiveBase& pt) {
  if (!flag(pt, "reachedScrewHole")) return "its state reachedScrewHole is not set";
  if (sim.holeTouch.kind != holetest::HoleContact::Bottom) return "the screw is not on the bottom of the hole";
  if (std::fabs(sim.holeTouch.below - sim.hole.depth) > 1e-3)
    return "the screw is " + mm(sim.holeTouch.below) + " below the surface, not at the bottom";
  return "";
}

// ---- PolishEdge, PolishEdgeGainCap: strokes on the surface through the wrist sensor ----

PtConfigParams polishEdgeConfig() {
  QzvTaskParams task = polishtest::unifiedCfg(QzvTaskType::TASK_COPADMIT, "COPAdmitControl");
  task.linkName = "tcp";  // with the wrist sensor the task controls the TCP
  return cptest::config("POLISHEDGE", polishtest::copInputs(true), {}, {task, cptest::postureCfg()});
}

// A plane 1 mm beyond the tool, pressed with 10 N while it strokes along the TCP's x.
void polishEdgeInputs(GuardSim& sim, CPrimitiveBase& pt) {
  sim.data.force_sensor.enable = true;
  sim.obv.force_sensor_state = QzvForceSensorState::Calibrated;
  sim.placePlane(0.001);
  set(pt, "forceAxis", ParamVector6i(0, 0, 1, 0, 0, 0));
  set(pt, "copAxis", ParamVector6i(0, 0, 0, 0, 0, 0));
  set(pt, "velDirInWorkFrame", ParamVector3d(1, 0, 0));
  set(pt, "enableWorkFrame", true);
  set(pt, "goalWrench", ParamVector6d(0, 0, -k_pathForce, 0, 0, 0));
  set(pt, "goalCop", ParamVector3d(0, 0, 0));
  set(pt, "trapezoidHeight", 0.02);
  set(pt, "trapezoidSlope", 0.2);
  set(pt, "trapezoidPeriod", 2.0);
}

std::string pressesAndStrokes(const GuardSim& sim, const QzvFrame& start, double least) {
  const std::string force = holdsForce(sim, k_pathForce);
  if (!force.empty()) return force;
  const Eigen::Vector3d d = sim.tcp().m_pos - start.m_pos;
  const double along = std::fabs(d.dot(start.m_rot.col(0)));
  return along >= least ? std::string() : "it stroked " + mm(along) + " along the surface, less than " + mm(least);
}

// ---- MovePolish, MovePolishCOP: a prepared path pressed along the surface ----

PtConfigParams movePolishConfig(bool cop) {
  PtConfigParams c = polishtest::movePolishConfig(cop);
  return c;
}

void movePolishInputs(GuardSim& sim, CPrimitiveBase& pt, bool cop) {
  sim.data.config_path = configPath();
  sim.data.manual_tcp_speed_limit = 0.04;
  if (cop) {
    sim.data.force_sensor.enable = true;
    sim.obv.force_sensor_state = QzvForceSensorState::Calibrated;
  }
  sim.placePlane(0.001);
  const QzvFrame start = sim.tcp();
  const std::string file = std::string(pt.getTypeName()) + ".traj";
  ASSERT_NO_FATAL_FAILURE(writePath(file, start, {{0.0, 0.0, 0.001}, {0.05, 0.0, 0.001}, {0.05, 0.02, 0.001}},
                                    -k_pathForce, 0.05));
  set(pt, "fileName", file);
  set(pt, "forceAxis", ParamVector6d(0, 0, 1, 0, 0, 0));
  set(pt, "frictionViscousCoeff", 0.0);
  set(pt, "preferJntPos", toDeg(ctrltest::q0()));
  set(pt, "forceScale", 1.0);
  set(pt, "velocityScale", 1.0);
  set(pt, "reverseTrajectory", false);
  QzvCoordinate none;
  none.coordType = CoordinateType::WORLD;
  set(pt, "trajectoryOffset", none);
  set(pt, "stepMode", 0);
  if (cop) {
    set(pt, "copAxis", ParamVector6i(0, 0, 0, 1, 1, 0));
    set(pt, "goalCop", ParamVector3d(0, 0, 0));
  }
  // The plan's preparation of its nodes (CPrimitivePlan::preloadTraj), off the cycle.
  ASSERT_EQ(pt.preloadTraj(), QZV_OK) << pt.getPtName();
}

std::string movePolishDone(const GuardSim& sim, const CPrimitiveBase& pt, const QzvFrame& start) {
  if (!flag(pt, "reachedTarget")) return "its state reachedTarget is not set";
  const Eigen::Vector3d goal = start.m_pos + start.m_rot * Eigen::Vector3d(0.05, 0.02, 0.0);
  Eigen::Vector3d e = sim.tcp().m_pos - goal;
  e -= e.dot(start.m_rot.col(2)) * start.m_rot.col(2);
  if (e.norm() > 3e-3) return "the TCP is " + mm(e.norm()) + " from the end of its path";
  return holdsForce(sim, k_pathForce);
}

// ---- EdgeLearning: an edge (a cylinder's outside) followed by contact, its path taught ----

PtConfigParams edgeLearningConfig() {
  // The impedance task's kv is a damping ratio.
  QzvTaskParams task = polishtest::unifiedCfg(QzvTaskType::TASK_UNIFIED_IMPEDANCEMOTION);
  task.kv = Eigen::VectorXd::Constant(6, 0.7);
  return cptest::config("EDGELEARNING", polishtest::k_edgeInputs, {},
                        {task, cptest::postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
}

constexpr double k_edgeRadius = 0.08;
constexpr const char* k_edgeFile = "learnt-cylinder-edge";  // longer than a short string holds in place

// A cylinder along the TCP's z, touched on the TCP's -y side, followed for 4 cm at 2 cm/s.
void edgeLearningInputs(GuardSim& sim, CPrimitiveBase& pt) {
  sim.data.config_path = configPath();
  sim.placeCylinder(k_edgeRadius, -Eigen::Vector3d::UnitY(), 0.001);
  std::filesystem::remove(trajectoryDir() + k_edgeFile + ".traj");  // an earlier run's
  set(pt, "normalDir", 1);
  set(pt, "initMotionCtrlDir", ParamVector3d(1, 0, 0));
  set(pt, "targetForce", 8.0);
  set(pt, "maxTcpForce", 60.0);
  set(pt, "maxPosError", 0.05);
  set(pt, "motionVel", 0.02);
  set(pt, "maxAngAdjustVel", 20.0);
  set(pt, "velAdjustRatio", 0.3);
  set(pt, "estimatedFriction", 0.0);
  set(pt, "maxFreeMotionDuration", 2.0);
  set(pt, "maxEdgeTraversalDistance", 0.04);
  set(pt, "maxEdgeTraversalTime", 10.0);
  set(pt, "recordTrajFlag", true);
  set(pt, "waypointDist", 5.0);
  set(pt, "pathFileName", std::string(k_edgeFile));
  set(pt, "recordedTrajVel", 0.01);
  set(pt, "targetTolLevel", 2);
}

std::string edgeLearningDone(const GuardSim& sim, const CPrimitiveBase& pt, const QzvFrame& start) {
  if (!pt.m_terminated) return "it has not terminated";
  // It went round the cylinder: an arc of about its 4 cm.
  const Eigen::Vector3d z = sim.surface.normal;
  Eigen::Vector3d a = start.m_pos - sim.surface.point, b = sim.tcp().m_pos - sim.surface.point;
  a -= a.dot(z) * z;
  b -= b.dot(z) * z;
  const double arc = k_edgeRadius * std::atan2(a.cross(b).norm(), a.dot(b));
  if (arc < 0.03) return "it went " + mm(arc) + " round the cylinder, less than 30 mm";
  std::ifstream in(trajectoryDir() + k_edgeFile + ".traj");
  if (!in) return "its taught path is not in its file";
  std::stringstream text;
  text << in.rdbuf();
  proto::TrajectoryParams msg;
  if (!google::protobuf::TextFormat::ParseFromString(text.str(), &msg)) return "its taught path file does not parse";
  QzvTrajectoryParam back;
  if (back.protoToQzvTrajectory(msg) != QZV_OK || back.m_patterns.size() < 5) return "its taught path has too few points";
  const auto* p0 = dynamic_cast<const PointPattern*>(back.m_patterns.front().get());
  if (p0 == nullptr || (p0->m_coord.frame.m_pos - start.m_pos).norm() > 1e-5)
    return "its taught path does not start where this run started";
  for (const auto& pat : back.m_patterns) {
    const auto* p = dynamic_cast<const PointPattern*>(pat.get());
    Eigen::Vector3d n;
    if (p == nullptr || std::fabs(sim.surface.depth(p->m_coord.frame.m_pos, n)) > 3e-3)
      return "a point of its taught path is off the cylinder";
  }
  return "";
}

// ---- objcontourfixed: a taught contour followed on the cylinder ----

PtConfigParams contourFixedConfig() {
  PtConfigParams c =
      cptest::config("OBJCONTOURFIXED",
                     {{"initContactDir", ParamType::VEC_3d},    {"initContourDir", ParamType::VEC_3d},
                      {"targetForce", ParamType::DOUBLE},       {"safetyForce", ParamType::DOUBLE},
                      {"contactForceThres", ParamType::DOUBLE}, {"targetForceInFreeSpace", ParamType::DOUBLE},
                      {"terminateDuration", ParamType::DOUBLE}, {"contourVel", ParamType::DOUBLE},
                      {"maxAdjustAngVel", ParamType::DOUBLE},   {"maxAdjustAngInFreeSpace", ParamType::DOUBLE},
                      {"contourFile", ParamType::STRING}},
                     {{"contourAng", ParamType::DOUBLE}, {"contourDis", ParamType::DOUBLE}},
                     {cptest::taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL),
                      cptest::postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
  return c;
}

constexpr double k_contourRadius = 0.1;
constexpr double k_contourForce = 10.0;
constexpr int k_contourPoints = 5;

void contourFixedInputs(GuardSim& sim, CPrimitiveBase& pt) {
  sim.data.calibration_folder = calibrationDir();
  // The cylinder touched along the TCP's x, pressed with the contour's force where the arm stands.
  sim.placeCylinder(k_contourRadius, Eigen::Vector3d::UnitX(), -k_contourForce / sim.surface.stiffness);
  const QzvFrame t = sim.tcp();
  CaliIOObjectContour record;
  std::vector<QzvObjContourPoint> pts(k_contourPoints);
  for (int i = 0; i < k_contourPoints; ++i) {
    pts[static_cast<std::size_t>(i)].m_pointPos = t.m_pos + t.m_rot.col(1) * (0.004 * i);
    pts[static_cast<std::size_t>(i)].m_ILCAngle = 0.0;
  }
  ASSERT_EQ(record.setObjContourPts(pts), QZV_OK);
  record.m_qzvData.m_contourResolution = 0.004;
  const std::string file = std::string(pt.getTypeName()) + ".cali";
  ASSERT_EQ(record.writeToProtoFile(calibrationDir() + file, false, false), QZV_OK);
  set(pt, "initContactDir", Eigen::Vector3d(1, 0, 0));
  set(pt, "initContourDir", Eigen::Vector3d(0, 1, 0));
  set(pt, "targetForce", k_contourForce);
  set(pt, "safetyForce", 60.0);
  set(pt, "contactForceThres", 3.0);
  set(pt, "targetForceInFreeSpace", 2.0);
  set(pt, "terminateDuration", 0.5);
  set(pt, "contourVel", 0.02);
  set(pt, "maxAdjustAngVel", 30.0);
  set(pt, "maxAdjustAngInFreeSpace", 10.0);
  set(pt, "contourFile", file);
}

std::string contourFixedDone(const GuardSim& sim, const CPrimitiveBase& pt, const QzvFrame& start) {
  const auto& fixed = dynamic_cast<const CPrimitiveObjContourFixed&>(pt);
  if (fixed.m_contourPts.size() != static_cast<std::size_t>(k_contourPoints)) return "it holds no taught contour";
  if (fixed.m_curPt < fixed.m_contourPts.size()) {
    return "it is at point " + std::to_string(fixed.m_curPt) + " of the " + std::to_string(k_contourPoints) +
           " of its contour";
  }
  if (!pt.m_terminated) return "it has not terminated at the end of its contour";
  const double along = (sim.tcp().m_pos - start.m_pos).dot(start.m_rot.col(1));
  return along >= 0.012 ? std::string() : "the TCP went " + mm(along) + " along its contour, less than 12 mm";
}

// ---- CartFloatingSoft: the long arm yields to a push by hand ----

PtConfigParams cartFloatingSoftConfig() {
  PtConfigParams c = ptConfig("CartFloatingSoft", "CARTFLOATINGSOFT");
  c.m_taskParams.push_back(forcetest::task("CartAdmit", QzvTaskType::TASK_CARTFLOATING, 6, 1, 200.0, 30.0));
  c.m_taskParams.push_back(forcetest::posture(2));
  forcetest::addInput(c, "admitAxis", ParamType::VEC_6i);
  return c;
}

void cartFloatingSoftInputs(GuardSim& sim, CPrimitiveBase& pt) {
  sim.hand.setZero();
  sim.touch();
  set(pt, "admitAxis", ParamVector6i(1, 1, 1, 0, 0, 1));
}

void cartFloatingSoftWorld(GuardSim& sim, int cycle) {
  if (cycle != 50) return;
  sim.hand << 3.0, 2.0, -2.5, 0.0, 0.0, 0.0;
  sim.touch();
}

}  // namespace contactrows
}  // namespace qzv::pttest
