#pragma once
// Rig of the visual-servo primitive tests: the simulated seven-joint arm with
// a camera on its last link (CAMID_0), a camera fixed in the world (CAMID_1)
// and a second hand camera (CAMID_7); the observer state refreshed from the
// model after every cycle (camera poses, flange and TCP poses, the TCP twist
// by differences); the scene-object pool fed with detections that a pinhole
// camera of known intrinsics makes of fixed 3-D points.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "CPrimitiveVisualServoBase.h"
#include "CTaskPosOri.h"
#include "ControlTestArm.h"
#include "PtMotionTestUtil.h"
#include "QzvDynamicsBase.h"
#include "QzvObjPool.h"
#include "RuntimeTestEnv.h"
#include "SimCamera.h"

namespace qzv::vstest {

using pttest::inputCfg;
using pttest::paramCfg;
using pttest::setInput;

struct VsRig {
  pttest::PtSim sim;
  QzvObjPool objects;
  double stamp = 0.0;
  QzvFrame worldCam;  // pose of the fixed camera
  QzvFrame prevTcp;

  VsRig() {
    sim.data.cameras[0].cameraId = QzvCameraId::CAMID_0;
    sim.data.cameras[0].intrParams = test::testIntrinsics();
    QzvCamConfig fixed;
    fixed.cameraId = QzvCameraId::CAMID_1;
    fixed.intrParams = test::testIntrinsics();
    sim.data.cameras.push_back(fixed);
    QzvCamConfig seven = sim.data.cameras[0];
    seven.cameraId = QzvCameraId::CAMID_7;
    sim.data.cameras.push_back(seven);
    pttest::setSpeedLimits(sim.data);
    sim.states.m_objPool = &objects;
    sim.obv.camera_poses.assign(3, QzvFrame());
    // The fixed camera 0.8 m beside the flange, looking at it along its own +z.
    const QzvFrame flange = model().m_flangePose;
    worldCam.m_pos = flange.m_pos + Eigen::Vector3d(0.8, 0.0, 0.0);
    worldCam.m_rot = (Eigen::Matrix3d() << 0, 0, -1, 0, 1, 0, 1, 0, 0).finished();
    refresh();
    prevTcp = model().m_tcpPose;
  }
  const QzvDynamicsBase& model() const { return *sim.ctl.getDynamics(); }

  /// The observer's view of the model after a step.
  void refresh() {
    const QzvDynamicsBase& m = model();
    sim.obv.camera_poses[0] = m.m_camPose;
    sim.obv.camera_poses[1] = worldCam;
    sim.obv.camera_poses[2] = m.m_camPose;
    sim.obv.flange_pose = m.m_flangePose;
    const QzvFrame tcp = m.m_tcpPose;
    sim.obv.tcp_vel.head<3>() = (tcp.m_pos - prevTcp.m_pos) / 0.001;
    const Eigen::AngleAxisd d(tcp.m_rot * prevTcp.m_rot.transpose());
    sim.obv.tcp_vel.tail<3>() = d.axis() * d.angle() / 0.001;
    sim.obv.tcp_pose = tcp;
    prevTcp = tcp;
  }
  QzvSt cycle(CPrimitiveBase& pt) {
    const QzvSt st = sim.cycle(pt);  // the plant counts the cycles on
    refresh();
    return st;
  }

  /// Configuration with the common inputs, the given extra ones, the state and both tasks.
  PtConfigParams config(const std::string& type, const std::vector<std::pair<std::string, ParamType>>& extra) {
    PtConfigParams c = pttest::ptConfig(type, type);
    std::vector<std::pair<std::string, ParamType>> inputs{
        {"maxVel", ParamType::DOUBLE},  {"maxRotVel", ParamType::DOUBLE}, {"velScale", ParamType::DOUBLE},
        {"rotVelScale", ParamType::DOUBLE}, {"camId", ParamType::STRING},  {"objName", ParamType::STRING},
        {"openVSPrediction", ParamType::BOOL}};
    inputs.insert(inputs.end(), extra.begin(), extra.end());
    for (const auto& [n, t] : inputs) c.m_inputParamConfigs.push_back(inputCfg(n, t));
    c.m_stateParamConfigs.push_back(paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
    c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 400.0, 40.0));
    c.m_taskParams.push_back(pttest::postureTask(20.0, 5.0, 2));
    return c;
  }
  template <class T>
  std::unique_ptr<T> make(const PtConfigParams& c) {
    auto pt = sim.make<T>(c);
    setInput(*pt, "maxVel", 0.1);
    setInput(*pt, "maxRotVel", 30.0);
    setInput(*pt, "velScale", 1.0);
    setInput(*pt, "rotVelScale", 1.0);
    setInput(*pt, "camId", std::string("CAMID_0"));
    setInput(*pt, "objName", std::string("tag"));
    setInput(*pt, "openVSPrediction", true);
    return pt;
  }

  /// A camera at `pose` with the test intrinsics.
  static test::SimCamera camera(const QzvFrame& pose) {
    test::SimCamera c;
    c.pose = pose;
    return c;
  }
  /// A new detection of "tag" as the given camera sees the world points.
  void detect(const test::SimCamera& cam, const std::vector<Eigen::Vector3d>& world, bool valid = true,
              double advance = 0.01) {
    // The pool drops an object whose update is invalid; an invalid record is
    // only kept when it is the object's first, as after a cleared pool.
    if (!valid) {
      ASSERT_EQ(objects.clear(), QZV_OK);
    }
    QzvObjState s = cam.detect(world, stamp += advance);
    s.m_objName = "tag";
    s.m_objMetaData[0].m_isValid = valid;
    ASSERT_EQ(objects.updateObjInfo(s), QZV_OK);
  }
};

/// Four corners of a square of half side h, centred `depth` ahead of the camera pose.
inline std::vector<Eigen::Vector3d> squareAhead(const QzvFrame& cam, double depth, double h = 0.04) {
  std::vector<Eigen::Vector3d> pts;
  for (const auto& c : {Eigen::Vector2d(-h, -h), Eigen::Vector2d(h, -h), Eigen::Vector2d(h, h), Eigen::Vector2d(-h, h)})
    pts.push_back(cam * Eigen::Vector3d(c.x(), c.y(), depth));
  return pts;
}

/// Pixels as the flat list the target inputs take.
inline std::vector<double> flat(const std::vector<Eigen::Vector2d>& px) {
  std::vector<double> v;
  for (const auto& p : px) {
    v.push_back(p.x());
    v.push_back(p.y());
  }
  return v;
}

inline std::vector<Eigen::Vector2d> projectAll(const test::SimCamera& cam, const std::vector<Eigen::Vector3d>& w) {
  std::vector<Eigen::Vector2d> px;
  for (const auto& p : w) px.push_back(cam.project(p));
  return px;
}

}  // namespace qzv::vstest
