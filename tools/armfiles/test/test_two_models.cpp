// The sample arm as each program loads it is one arm: helmsman's robot model
// (the configuration loader on the arm cell, then its dynamics engine) and
// stagehand's (the safety board's scrambled parameters through the safety
// board slave, then the arm driver's dynamics engine) give the same flange
// pose, gravity torques and mass matrix at 1,000 poses within the joints'
// limits, each checked against orocos-KDL on its own files' numbers; and the
// limits that the safety functions, the joint drives, the safety board and
// helmsman's model give each joint are the same.
#include <gtest/gtest.h>

#include <kdl/chain.hpp>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "DynTestArm.h"
#include "QzvParser.h"
#include "QzvParserSettings.h"
#include "QzvTempDir.h"
#include "dynamics_engine.h"
#include "ec_joint_slave.h"
#include "ec_safety_board_slave.h"

using namespace qzv;
using zarnik::arm_driver::DynamicsEngine;
using zarnik::arm_driver::DynamicsParams;
using zarnik::arm_driver::EcJointSlave;
using zarnik::arm_driver::EcSafetyBoardSlave;

namespace {

const std::string kSample = QZV_SAMPLE_CONFIG_DIR;

KDL::JntArray kdlArray(const Eigen::VectorXd& v) {
  KDL::JntArray a(v.size());
  a.data = v;
  return a;
}

// helmsman's view: the arm cell loaded by the configuration loader, with the
// programs folder at the sample (where ARM0001's files are).
struct HelmsmanArm {
  test::TempDir scratch{"two_models"};
  QzvRobotData robot;
  std::unique_ptr<QzvDynamicsBase> model;
  int flange = -1;
  bool load() {
    parser::QzvParserSettings s;
    s.programsDir = kSample;
    s.firmwareVersionFile = scratch + "firmware.info";
    std::ofstream(s.firmwareVersionFile) << "armdriver_version :1.0.0\n";
    parser::setParserSettings(s);
    QzvParser parser;
    const bool read = parser.readConfigFile(kSample + "specs/", "zarnikArmCell.xml", nullptr, &robot, nullptr) == QZV_OK;
    parser::setParserSettings(parser::QzvParserSettings{});
    if (!read) return false;
    // The cell's gravity is the cell's setting (the arm cell takes its arm as
    // weightless until its bus carries the weight); the model is the file's.
    robot.gravity = Eigen::Vector3d(0, 0, -9.81);
    model = test::makeModel(robot.dynamics);
    return model->init(robot) == QZV_OK && model->getLinkId("flange", &flange) == QZV_OK;
  }
};

// stagehand's view: the scrambled safety board file and the safety functions
// file loaded by the safety board slave, the joint files by the joint slaves.
struct StagehandArm {
  EC_T_CFG_SLAVE_INFO record{};
  EcSafetyBoardSlave board{1, &record};
  std::vector<std::unique_ptr<EcJointSlave>> joints;
  DynamicsParams params;
  DynamicsEngine engine;
  bool load() {
    const std::string dir = kSample + "ARM0001/";
    if (board.LoadEncryptedParameterFile(dir + "safety_board.bin", 1, "") != 0) return false;
    if (board.LoadSafetyFunctionsParameterFile(dir + "safety.xml", 1, "") != 0) return false;
    for (int j = 1; j <= 7; ++j) {
      joints.push_back(std::make_unique<EcJointSlave>(static_cast<std::uint16_t>(j + 2), &record));
      if (joints.back()->LoadEncryptedParameterFile(dir + "joint" + std::to_string(j) + ".bin", j + 2, "") != 0)
        return false;
    }
    params = board.Params()->DynamicsParameters();
    return engine.Init(params);
  }
  double sdo(const std::string& name) {
    double v = NAN;
    (void)board.Params()->ParsedSdo(name, v);
    return v;
  }
};

// KDL's chain of the safety board's numbers: each joint frame from the board's
// modified Denavit-Hartenberg values by KDL's own convention (Craig 1989), each
// link's mass, centre of mass and inertia as the file gives them.
KDL::Chain boardChain(StagehandArm& s) {
  KDL::Chain c;
  for (int n = 1; n <= 7; ++n) {
    const std::string k = std::to_string(n);
    c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None),
                              KDL::Frame::DH_Craig1989(s.sdo("mdh_param_a" + k), s.sdo("mdh_param_alpha" + k),
                                                       s.sdo("mdh_param_d" + k), 0.0)));
    const std::string l = "link" + k;
    const KDL::RotationalInertia I(s.sdo(l + "_inertia_Ixx"), s.sdo(l + "_inertia_Iyy"), s.sdo(l + "_inertia_Izz"),
                                   s.sdo(l + "_inertia_Ixy"), s.sdo(l + "_inertia_Ixz"), s.sdo(l + "_inertia_Iyz"));
    const KDL::Vector com(s.sdo(l + "_com_x"), s.sdo(l + "_com_y"), s.sdo(l + "_com_z"));
    c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame::Identity(),
                              KDL::RigidBodyInertia(s.sdo(l + "_mass"), com, I)));
  }
  const Eigen::Vector3f p = s.board.Params()->position_flange_in_frame7();
  const Eigen::Matrix3f R = s.board.Params()->rotation_flange_in_frame7();
  c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None),
                            KDL::Frame(KDL::Rotation(R(0, 0), R(0, 1), R(0, 2), R(1, 0), R(1, 1), R(1, 2), R(2, 0),
                                                     R(2, 1), R(2, 2)),
                                       KDL::Vector(p.x(), p.y(), p.z()))));
  return c;
}

class TwoModels : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(helmsman.load()) << "helmsman cannot load the sample arm cell";
    ASSERT_TRUE(stagehand.load()) << "stagehand cannot load ARM0001's files";
  }
  HelmsmanArm helmsman;
  StagehandArm stagehand;
};

}  // namespace

// The same limits for each joint wherever a program reads them: the safety
// functions (helmsman's joint limits), the joint drive, the safety board's
// joint 6 and helmsman's model (velocity and torque).
TEST_F(TwoModels, EveryFileGivesEachJointTheSameLimits) {
  ASSERT_EQ(helmsman.robot.links.size(), 8u);
  const QzvSafetyParams& sp = helmsman.robot.system_robot_cfg.m_safetyParamsApplied;
  const double torqueRate[7] = {17.6, 17.6, 11, 11, 4, 4, 4};
  for (int j = 0; j < 7; ++j) {
    SCOPED_TRACE("joint " + std::to_string(j + 1));
    const auto& drive = *stagehand.joints[j]->Params();
    const QzvRobotLinkParams& link = helmsman.robot.links[j + 1];
    EXPECT_EQ(link.jointLimitLower, static_cast<double>(drive.link_position_min()));
    EXPECT_EQ(link.jointLimitUpper, static_cast<double>(drive.link_position_max()));
    EXPECT_LT(link.jointLimitLower, link.jointLimitUpper);
    EXPECT_EQ(sp.motorMaxNormalSpeed[j], drive.link_velocity_limit());
    EXPECT_NEAR(link.jointMaxVel, static_cast<double>(drive.link_velocity_limit()), 1e-6);
    EXPECT_EQ(sp.jointTorqueLimit[j], drive.measured_torque_limit());
    EXPECT_EQ(link.jointMaxTorque, static_cast<double>(drive.measured_torque_limit()));
    // helmsman's model of the drive: the same gear and rotor.
    const SysJointParam& jp = helmsman.robot.system_robot_cfg.m_jointParams[j];
    EXPECT_EQ(jp.gearRatio, drive.gear_ratio());
    EXPECT_EQ(jp.motorInertia, drive.motor_inertia());
    // What helmsman alone reads of the joint: the description's reduced speed,
    // motor current limit and torque rate.
    EXPECT_EQ(sp.motorMaxReducedSpeed[j], 0.8f);
    EXPECT_EQ(sp.motorCurrentLimit[j], 12.5f);
    EXPECT_EQ(link.jointMaxTorqueDiff, torqueRate[j]);
  }
  EXPECT_EQ(static_cast<float>(stagehand.sdo("link6_min_position")), stagehand.joints[5]->Params()->link_position_min());
  EXPECT_EQ(static_cast<float>(stagehand.sdo("link6_max_position")), stagehand.joints[5]->Params()->link_position_max());
}

// The arm stands upright at the zero pose: the flange 1.206 m straight above
// the base in both programs; its moving links weigh 15.55 kg.
TEST_F(TwoModels, TheArmStandsUprightAtTheZeroPose) {
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(7);
  ASSERT_EQ(helmsman.model->updateJointSpaceDynamics(zero, zero), QZV_OK);
  QzvFrame f;
  ASSERT_EQ(helmsman.model->getTransformationMatrix(helmsman.flange, f), QZV_OK);
  ASSERT_TRUE(stagehand.engine.UpdateModel(zero, zero));
  Eigen::Affine3d s;
  ASSERT_TRUE(stagehand.engine.BodyTransform(s, "flange", Eigen::Vector3d::Zero()));
  const Eigen::Vector3d up(0, 0, 1.206);
  EXPECT_LT((f.m_pos - up).norm(), 1e-6) << f.m_pos.transpose();
  EXPECT_LT((s.translation() - up).norm(), 1e-6) << s.translation().transpose();
  EXPECT_LT((f.m_rot - Eigen::Matrix3d::Identity()).norm(), 1e-6);
  EXPECT_LT((s.rotation() - Eigen::Matrix3d::Identity()).norm(), 1e-6);
  double helmsmanMass = 0, stagehandMass = 0;
  for (int j = 1; j <= 7; ++j) {
    helmsmanMass += helmsman.robot.links[j].mass;
    stagehandMass += stagehand.params.body_masses[j];
  }
  EXPECT_NEAR(helmsmanMass, 15.55, 1e-6);
  EXPECT_NEAR(stagehandMass, 15.55, 1e-6);
}

// Flange pose, gravity torques and mass matrix: helmsman's engine against
// stagehand's at 1,000 poses drawn within the joints' limits, and each against
// KDL on the numbers of its own files. The two programs' files write the same
// values with different digits (the safety board's angles in radians, helmsman's
// as quaternions), hence the bounds between them; a link's mass 0.1 % off moves
// a gravity torque by some 1e-3 N m.
TEST_F(TwoModels, BothEnginesGiveOneArmAtAThousandPoses) {
  const KDL::Chain hChain = test::kdlChain(helmsman.robot, helmsman.model->m_flangeInEndLink);
  const KDL::Chain sChain = boardChain(stagehand);
  ASSERT_EQ(hChain.getNrOfJoints(), 7u);
  ASSERT_EQ(sChain.getNrOfJoints(), 7u);
  const KDL::Vector g(0, 0, -9.81);
  ASSERT_EQ(stagehand.params.gravity, Eigen::Vector3d(0, 0, -9.81));
  KDL::ChainDynParam hDyn(hChain, g), sDyn(sChain, g);
  KDL::ChainFkSolverPos_recursive hFk(hChain), sFk(sChain);
  std::mt19937 rng(116);
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(7);
  double worstPose = 0, worstGravity = 0, worstMass = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    Eigen::VectorXd q(7);
    for (int j = 0; j < 7; ++j) {
      const QzvRobotLinkParams& l = helmsman.robot.links[j + 1];
      q[j] = std::uniform_real_distribution<double>(l.jointLimitLower, l.jointLimitUpper)(rng);
    }
    ASSERT_EQ(helmsman.model->updateJointSpaceDynamics(q, zero), QZV_OK);
    QzvFrame hf;
    ASSERT_EQ(helmsman.model->getTransformationMatrix(helmsman.flange, hf), QZV_OK);
    const Eigen::VectorXd hG = helmsman.model->m_gravityTorque;
    const Eigen::MatrixXd hM = helmsman.model->m_jntInertia;
    ASSERT_TRUE(stagehand.engine.UpdateModel(q, zero));
    Eigen::Affine3d sf;
    ASSERT_TRUE(stagehand.engine.BodyTransform(sf, "flange", Eigen::Vector3d::Zero()));
    const Eigen::VectorXd sG = stagehand.engine.GravityTorque();
    Eigen::MatrixXd sM;
    stagehand.engine.MassMatrix(sM);

    // Each engine against KDL on its own files' numbers.
    KDL::Frame hk, sk;
    ASSERT_GE(hFk.JntToCart(kdlArray(q), hk), 0);
    ASSERT_GE(sFk.JntToCart(kdlArray(q), sk), 0);
    KDL::JntArray hkG(7), skG(7);
    KDL::JntSpaceInertiaMatrix hkM(7), skM(7);
    hDyn.JntToGravity(kdlArray(q), hkG);
    sDyn.JntToGravity(kdlArray(q), skG);
    hDyn.JntToMass(kdlArray(q), hkM);
    sDyn.JntToMass(kdlArray(q), skM);
    for (int r = 0; r < 3; ++r) {
      ASSERT_NEAR(hf.m_pos[r], hk.p[r], 1e-9) << "helmsman against KDL, pose " << trial;
      ASSERT_NEAR(sf.translation()[r], sk.p[r], 1e-9) << "stagehand against KDL, pose " << trial;
      for (int c = 0; c < 3; ++c) {
        ASSERT_NEAR(hf.m_rot(r, c), hk.M(r, c), 1e-9) << "helmsman against KDL, pose " << trial;
        ASSERT_NEAR(sf.rotation()(r, c), sk.M(r, c), 1e-9) << "stagehand against KDL, pose " << trial;
      }
    }
    ASSERT_LT((hG - hkG.data).cwiseAbs().maxCoeff(), 1e-9) << "helmsman against KDL, pose " << trial;
    ASSERT_LT((sG - skG.data).cwiseAbs().maxCoeff(), 1e-9) << "stagehand against KDL, pose " << trial;
    ASSERT_LT((hM - hkM.data).cwiseAbs().maxCoeff(), 1e-9) << "helmsman against KDL, pose " << trial;
    ASSERT_LT((sM - skM.data).cwiseAbs().maxCoeff(), 1e-9) << "stagehand against KDL, pose " << trial;

    // The two programs against each other.
    worstPose = std::max({worstPose, (hf.m_pos - sf.translation()).cwiseAbs().maxCoeff(),
                          (hf.m_rot - sf.rotation()).cwiseAbs().maxCoeff()});
    worstGravity = std::max(worstGravity, (hG - sG).cwiseAbs().maxCoeff());
    worstMass = std::max(worstMass, (hM - sM).cwiseAbs().maxCoeff());
  }
  EXPECT_LT(worstPose, 1e-7) << "flange pose (m, rotation entries)";
  EXPECT_LT(worstGravity, 1e-5) << "gravity torque (N m)";
  EXPECT_LT(worstMass, 1e-6) << "mass matrix (kg m^2)";
  std::printf("helmsman against stagehand at 1000 poses: flange pose within %.3g, gravity torques within %.3g N m, "
              "mass matrix within %.3g kg m^2\n",
              worstPose, worstGravity, worstMass);
}

// The arm holds itself with the cell's largest payload (7 kg at the flange)
// within every joint's torque limit, everywhere within the joints' limits.
TEST_F(TwoModels, TheJointsHoldTheArmAndItsLargestPayload) {
  ASSERT_EQ(helmsman.robot.max_payload_limit, 7.0);
  std::mt19937 rng(7);
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(7);
  Eigen::VectorXd worst = Eigen::VectorXd::Zero(7);
  for (int trial = 0; trial < 1000; ++trial) {
    Eigen::VectorXd q(7);
    for (int j = 0; j < 7; ++j) {
      const QzvRobotLinkParams& l = helmsman.robot.links[j + 1];
      q[j] = std::uniform_real_distribution<double>(l.jointLimitLower, l.jointLimitUpper)(rng);
    }
    ASSERT_TRUE(stagehand.engine.UpdateModel(q, zero));
    Eigen::MatrixXd J;
    ASSERT_TRUE(stagehand.engine.Jacobian(J, "flange", Eigen::Vector3d::Zero()));
    const Eigen::VectorXd hold =
        stagehand.engine.GravityTorque() + J.topRows(3).transpose() * Eigen::Vector3d(0, 0, 7.0 * 9.81);
    worst = worst.cwiseMax(hold.cwiseAbs());
  }
  for (int j = 0; j < 7; ++j) {
    EXPECT_LT(worst[j], static_cast<double>(stagehand.joints[j]->Params()->measured_torque_limit()))
        << "joint " << j + 1;
    std::printf("joint %d holds at most %.1f N m of its %.0f\n", j + 1, worst[j],
                static_cast<double>(stagehand.joints[j]->Params()->measured_torque_limit()));
  }
}
