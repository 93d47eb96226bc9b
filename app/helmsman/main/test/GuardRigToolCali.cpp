#include "GuardRigToolCali.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "CPrimitiveToolDynCaliBase.h"
#include "ForcePtRig.h"
#include "MoveLTestConfig.h"
#include "QzvCamConfig.h"
#include "QzvDynamicsBase.h"
#include "PayloadPtRig.h"
#include "PtJobHold.h"
#include "PtMotionTestUtil.h"
#include "QzvNameTables.h"
#include "QzvTempDir.h"
#include "QzvToolDynCaliTypes.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest::toolcali {

class PayloadSensors {
public:
  explicit PayloadSensors(GuardSim& sim) {
    plantTool = payload.tool("payload", true);
    ctlTool = payload.tool("payload", false);
    EXPECT_EQ(sim.plant->addTool(&plantTool), QZV_OK);
    EXPECT_EQ(sim.ctl.getDynamics()->addTool(&ctlTool), QZV_OK);
    QzvRobotData armData = sim.data;
    armData.dynamics = "rbdyn";
    EXPECT_EQ(armModel->init(armData), QZV_OK);
    EXPECT_EQ(carrying->init(armData), QZV_OK);
    carryingTool = payload.tool("payload", true);
    EXPECT_EQ(carrying->addTool(&carryingTool), QZV_OK);
    tauId = Eigen::VectorXd::Zero(sim.data.dof);
    jac = Eigen::MatrixXd::Zero(6, sim.data.dof);
    jdqd = Eigen::VectorXd::Zero(6);
  }

  payloadtest::Payload payload;
  QzvDeviceParams plantTool, ctlTool, carryingTool;
  std::unique_ptr<QzvDynamicsBase> armModel = test::makeModel("rbdyn");   // the arm alone
  std::unique_ptr<QzvDynamicsBase> carrying = test::makeModel("rbdyn");   // the arm with the payload
  Eigen::VectorXd tauId;
  Eigen::MatrixXd jac;
  Eigen::VectorXd jdqd;
};

std::shared_ptr<PayloadSensors> mountPayload(GuardSim& sim) {
  auto p = std::make_shared<PayloadSensors>(sim);
  EXPECT_EQ(sim.ctl.getDynamics()->updateJointSpaceDynamics(sim.io.sensor.joint_positions,
                                                            sim.io.sensor.joint_velocities),
            QZV_OK);
  sim.io.sensor.joint_accelerations = Eigen::VectorXd::Zero(sim.data.dof);
  EXPECT_EQ(sim.plant->updateJointSpaceDynamics(sim.io.sensor.joint_positions, sim.io.sensor.joint_velocities),
            QZV_OK);
  sim.io.sensor.joint_torques = sim.plant->m_gravityTorque;  // the arm holding itself and the payload
  sense(*p, sim);
  return p;
}

// The wrist reading as the identification tests' rig makes it: the wrench the payload puts on
// the flange (its weight less what its acceleration takes), flange axes.
void sense(PayloadSensors& p, GuardSim& sim) {
  const auto& s = sim.io.sensor;
  ASSERT_EQ(p.armModel->computeInverseDynamics(s.joint_positions, s.joint_velocities, s.joint_accelerations, p.tauId),
            QZV_OK);
  sim.obv.tau_ext = p.tauId - s.joint_torques;
  QzvDynamicsBase& plant = *sim.plant;
  ASSERT_EQ(plant.updateJointSpaceDynamics(s.joint_positions, s.joint_velocities), QZV_OK);
  int id = 0;
  ASSERT_EQ(plant.getLinkId("flange", &id), QZV_OK);
  const Eigen::Vector3d at = plant.m_flangePose.m_pos;
  ASSERT_EQ(plant.getJacobian(id, at, p.jac), QZV_OK);
  ASSERT_EQ(plant.getJacDotQdot(id, at, p.jdqd), QZV_OK);
  const Eigen::Matrix3d Rt = plant.m_flangePose.m_rot.transpose();
  const Eigen::Matrix<double, 6, 1> twist = p.jac * s.joint_velocities;
  const Eigen::Matrix<double, 6, 1> acc = p.jac * s.joint_accelerations + p.jdqd;
  const Eigen::Vector3d w = Rt * twist.tail<3>(), al = Rt * acc.tail<3>(), ao = Rt * acc.head<3>();
  const Eigen::Vector3d gf = Rt * sim.data.gravity;
  const payloadtest::Payload& load = p.payload;
  const Eigen::Matrix3d Rtool = load.poseInFlange.m_rot;
  const Eigen::Vector3d c = load.poseInFlange.m_pos + Rtool * load.com;
  const Eigen::Matrix3d Ic = Rtool * load.inertia * Rtool.transpose();
  const Eigen::Vector3d ac = ao + al.cross(c) + w.cross(w.cross(c));
  const Eigen::Vector3d F = load.mass * (gf - ac);
  sim.io.sensor.ft_wrench.head<3>() = F;
  sim.io.sensor.ft_wrench.tail<3>() = c.cross(F) - (Ic * al + w.cross(Ic * w));
}

namespace {
Eigen::VectorXd gravityAt(QzvDynamicsBase& model, const Eigen::VectorXd& qDeg) {
  const Eigen::VectorXd q = qDeg * k_deg;
  EXPECT_EQ(model.updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(q.size())), QZV_OK);
  return model.m_gravityTorque;
}
}  // namespace

Eigen::VectorXd payloadHoldingTorque(PayloadSensors& p, const Eigen::VectorXd& qDeg) {
  return gravityAt(*p.carrying, qDeg) - gravityAt(*p.armModel, qDeg);
}

Eigen::VectorXd armHoldingTorque(PayloadSensors& p, const Eigen::VectorXd& qDeg) {
  return gravityAt(*p.carrying, qDeg);
}

double payloadWeight(const PayloadSensors& p) { return p.payload.mass * 9.81; }

Eigen::VectorXd postureDeg(std::size_t i) {
  // The wrist swept in eight steps from (-50, -30, -60) to (50, 30, 60) degrees, the elbow at 90.
  Eigen::VectorXd from(7), to(7);
  from << 0, 0, 0, 90, -50, -30, -60;
  to << 0, 0, 0, 90, 50, 30, 60;
  return from + static_cast<double>(i) * 0.125 * (to - from);
}

void writeNoToolReferences(int dofs) {
  const std::vector<Eigen::VectorXd> postures(CPrimitiveToolDynCaliBase::k_comPostures, Eigen::VectorXd::Zero(dofs));
  const std::vector<Eigen::VectorXd> samples(CPrimitiveToolDynCaliBase::k_trajSamples, Eigen::VectorXd::Zero(dofs));
  ASSERT_EQ(writeJointTorqueFile(toolCaliFileName(k_comJntTrqNoToolFile), postures, dofs), QZV_OK);
  ASSERT_EQ(writeJointTorqueFile(toolCaliFileName(k_inerJntTrqNoToolFile), samples, dofs), QZV_OK);
}

PtConfigParams pinLocatorConfig() {
  PtConfigParams c = ptConfig("PinLocator", "PINLOCATOR");
  c.m_taskParams.push_back(forcetest::task("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL, 6, 1, 400.0, 40.0, "flange"));
  c.m_taskParams.push_back(
      forcetest::task("PostureControl", QzvTaskType::TASK_POSTURE_BLENDING, 7, 2, 100.0, 20.0, "link7"));
  forcetest::addInput(c, "insertDir", ParamType::STRING);
  forcetest::addInput(c, "targetForce", ParamType::DOUBLE);
  forcetest::addInput(c, "safetyForce", ParamType::DOUBLE);
  forcetest::addInput(c, "rotationAng", ParamType::DOUBLE);
  forcetest::addInput(c, "usePreviousResult", ParamType::BOOL);
  forcetest::addState(c, "locateFinish", ParamType::BOOL);
  c.m_outputParamConfigs.push_back(paramCfg("locationPose", ParamType::COORD, ParamCategory::PT_OUTPUT));
  return c;
}

namespace {
// The pin locator rows' folder, removed at the end of the tests once the pool has run
// every job: the last row's exit queues a pose write that may still run when its test ends.
class PinFolderEnv : public ::testing::Environment {
public:
  void TearDown() override {
    EXPECT_TRUE(test::waitUntil(&PoolJobHold::poolIdle, std::chrono::seconds(30)))
        << "a job still ran 30 s after the last test";
    folder.reset();
  }
  std::unique_ptr<test::TempDir> folder;
};
PinFolderEnv* const g_pinFolder = static_cast<PinFolderEnv*>(::testing::AddGlobalTestEnvironment(new PinFolderEnv));
}  // namespace

const std::string& pinLocatorFolder() {
  if (!g_pinFolder->folder) g_pinFolder->folder = std::make_unique<test::TempDir>("cycleguard-pin");
  return g_pinFolder->folder->str();
}

void pressPinAlongY(GuardSim& sim) {
  const Eigen::Matrix3d& R = sim.ctl.getDynamics()->m_tcpPose.m_rot;
  sim.obv.ext_wrench.head<3>() = R * Eigen::Vector3d(0.0, 6.0, 0.0);
  sim.obv.ext_wrench.tail<3>().setZero();
}

PtConfigParams inHandCameraConfig() {
  PtConfigParams c = ptConfig("calibrateInHand", "CALI_INHAND_CAMERA");
  for (const auto& [n, t] : std::vector<std::pair<std::string, ParamType>>{{"objPosition", ParamType::VEC_3d},
                                                                          {"ifWaitFeedback", ParamType::BOOL},
                                                                          {"holdTimeLength", ParamType::DOUBLE},
                                                                          {"camId", ParamType::STRING}}) {
    c.m_inputParamConfigs.push_back(inputCfg(n, t));
  }
  c.m_subPtConfigs.push_back(holdConfig());
  c.m_subPtConfigs.push_back(moveLConfig("moveCam", "MOVE_CAM"));
  return c;
}

void mountCameraAtFirstPose(GuardSim& sim, const Eigen::Vector3d& object) {
  // The first pose of the calibration's sphere: 30 degrees from its pole, -20 degrees about it.
  const double theta = 30.0 * k_deg, phi = -20.0 * k_deg;
  const Eigen::Vector3d p(0.3 + 0.45 * std::sin(theta) * std::cos(phi), 0.45 * std::sin(theta) * std::sin(phi),
                          0.45 * std::cos(theta));
  const Eigen::Vector3d look = (object - p).normalized();
  const QzvFrame first(p, Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), look).toRotationMatrix());
  QzvDynamicsBase& model = *sim.ctl.getDynamics();
  ASSERT_FALSE(sim.data.cameras.empty());
  QzvCamConfig& cam = sim.data.cameras.front();
  ASSERT_NE(cam.parentLink, nullptr);
  ASSERT_EQ(cam.parentLink->linkName, "link7");
  cam.cameraId = QzvCameraId::CAMID_0;
  const QzvFrame endLink = model.m_camPose * model.m_camInEndLink.inverse();
  cam.poseInLink = endLink.inverse() * first;
  model.m_camInEndLink = cam.poseInLink;
  ASSERT_EQ(model.updateJointSpaceDynamics(sim.io.sensor.joint_positions, sim.io.sensor.joint_velocities), QZV_OK);
  ASSERT_LT((model.m_camPose.m_pos - first.m_pos).norm(), 1e-9);
  sim.obv.camera_poses.assign(1, model.m_camPose);
}

void observeCamera(GuardSim& sim) {
  if (!sim.obv.camera_poses.empty()) sim.obv.camera_poses[0] = sim.ctl.getDynamics()->m_camPose;
}

}  // namespace qzv::pttest::toolcali
