// Partitioned image-based law that moves a held desired camera pose.
#include <gtest/gtest.h>

#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/QR>

#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"
#include "SimCamera.h"
#include "VisualServoPartitionedIBVS.h"

namespace qzv {
namespace {

// The corners lie at 0.5 m, the default depth that prepare() sets, so the goal's interaction
// matrix is built with the true depth.
const std::vector<Eigen::Vector3d> k_scene = {
    {-0.05, -0.04, 0.5}, {0.06, -0.05, 0.5}, {0.05, 0.05, 0.5}, {-0.04, 0.05, 0.5}};

Eigen::VectorXd goalFeatures() {
  test::SimCamera cam;
  Eigen::VectorXd f(2 * k_scene.size());
  // Point i fills entries 2i and 2i + 1, u before v, as seen from the default camera pose.
  for (size_t i = 0; i < k_scene.size(); ++i) f.segment<2>(2 * i) = cam.project(k_scene[i]);
  return f;
}

// Begins with reset, which drops a held desired pose and its error. The camera model must be set
// before setTarget, which otherwise fails.
void prepare(VisualServoPartitionedIBVS& law, double maxLin = 0.2, double maxAng = 0.5) {
  law.reset();
  law.m_maxLinVel = maxLin;
  law.m_maxAngVel = maxAng;
  law.m_camIntr = test::testIntrinsics();
  law.m_isCamIntrSet = true;
  ASSERT_EQ(law.setDefaultDepth(0.5), QZV_OK);
  ASSERT_EQ(law.setTarget(goalFeatures(), 1.0), QZV_OK);
}

TEST(PartitionedIBVS, InputChecks) {
  VisualServoPartitionedIBVS law;
  EXPECT_EQ(law.m_featErrRms, 0.0);
  test::clearLog();
  // Zero is refused as well as negative values, because the interaction matrix divides by the
  // depth.
  EXPECT_EQ(law.setDefaultDepth(0.0), QZV_FAULT);
  EXPECT_TRUE(test::logContains("depth cannot be less than zero"));
  EXPECT_EQ(law.setDefaultDepth(0.3), QZV_OK);
  EXPECT_EQ(law.m_defaultDepth, 0.3);
  // Eight values are a valid size, so the missing camera model is the reason for this refusal. The
  // next call has the model but an odd count.
  EXPECT_EQ(law.setTarget(Eigen::VectorXd::Zero(8), 1.0), QZV_FAULT);
  EXPECT_TRUE(test::logContains("camera model has not been initialized."));
  law.m_camIntr = test::testIntrinsics();
  law.m_isCamIntrSet = true;
  EXPECT_EQ(law.setTarget(Eigen::VectorXd::Zero(7), 1.0), QZV_FAULT);
  EXPECT_TRUE(test::logContains("feature size cannot be odd"));
  EXPECT_EQ(law.setTarget(FeaturePoints(), 1.0), QZV_FAULT);
  EXPECT_TRUE(test::logContains("target feature number cannot be zero"));
  ASSERT_EQ(law.setTarget(goalFeatures(), 2.5), QZV_OK);
  EXPECT_EQ(law.m_convTol, 2.5);
  EXPECT_EQ(law.m_goalImgPts.size(), 4u);
  law.reset();
  // A new law starts with an error of 0, but after reset it reads 100000, far above the tolerance
  // of 2.5, so a law that was just reset does not look converged.
  EXPECT_EQ(law.m_featErrRms, 100000.0);
}

TEST(PartitionedIBVS, InteractionMatrixOfReportedDepthsMatchesNumericalJacobian) {
  VisualServoPartitionedIBVS law;
  law.m_camIntr = test::testIntrinsics();
  ASSERT_EQ(law.setDefaultDepth(0.5), QZV_OK);
  // None of the three depths equals the default of 0.5, so a matrix built from the default and not
  // from the reported depths would fail the comparison.
  const std::vector<Eigen::Vector3d> world = {{-0.08, -0.05, 0.4}, {0.1, -0.03, 0.55}, {0.06, 0.09, 0.7}};
  test::SimCamera cam;
  FeaturePoints pts;
  ASSERT_EQ(law.extractFeaturePts(cam.detect(world, 1.0).m_objMetaData[0], &pts), QZV_OK);
  VsInteractMat l;
  ASSERT_EQ(law.computeInteractionMatrix(pts, l), QZV_OK);
  EXPECT_TRUE(Eigen::MatrixXd(l).isApprox(test::numericalPointJacobian(world), 1e-6));
}

TEST(PartitionedIBVS, MissingDepthsTakeTheDefaultThenThePrevious) {
  VisualServoPartitionedIBVS law;
  ASSERT_EQ(law.setDefaultDepth(0.4), QZV_OK);
  FeaturePoints pts(3);
  pts[1].pos.z() = 0.8;
  VsInteractMat l;
  ASSERT_EQ(law.computeInteractionMatrix(pts, l), QZV_OK);
  // The first entry of a point's row for u is -1 / Z, so it reveals the depth that was used: -2.5
  // for 0.4 and -1.25 for 0.8.
  EXPECT_DOUBLE_EQ(l(0, 0), -1 / 0.4);  // first point without depth: the default
  EXPECT_DOUBLE_EQ(l(2, 0), -1 / 0.8);
  EXPECT_DOUBLE_EQ(l(4, 0), -1 / 0.8);  // the previous point's depth
}

TEST(PartitionedIBVS, AbsoluteSingularValueCut) {
  VisualServoPartitionedIBVS law;
  VsInteractMat a = VsInteractMat::Zero(2, 6);
  // The two singular values lie on either side of the cut. 2e-4 is inverted to 5000, while 5e-5
  // gives 0 and not 20000. They differ by just a factor of four, so a usual cut relative to the
  // largest would keep both.
  a(0, 0) = 2e-4;
  a(1, 1) = 5e-5;
  VsInteractInv inv;
  ASSERT_EQ(law.computeInverseMatrix(a, &inv), QZV_OK);
  ASSERT_EQ(inv.rows(), 6);
  ASSERT_EQ(inv.cols(), 2);
  EXPECT_NEAR(inv(0, 0), 5000.0, 1e-9);
  EXPECT_EQ(inv(1, 1), 0.0);
  // On a well-conditioned matrix it is the Moore-Penrose pseudo-inverse.
  VsInteractMat b(4, 6);
  b << 1, 0, 2, 0.1, -0.3, 0.2, 0, 1, -1, 0.4, 0.1, 0, 0.5, 0.2, 0, 1, 0, -1, 0, -0.3, 1, 0, 2, 0.5;
  ASSERT_EQ(law.computeInverseMatrix(b, &inv), QZV_OK);
  const Eigen::MatrixXd ref = Eigen::MatrixXd(b).completeOrthogonalDecomposition().pseudoInverse();
  EXPECT_TRUE(Eigen::MatrixXd(inv).isApprox(ref, 1e-10));
}

TEST(PartitionedIBVS, AtTheGoalNothingMoves) {
  VisualServoPartitionedIBVS law;
  prepare(law);
  test::SimCamera cam;
  QzvFrame out;
  // The start pose has nothing to do with the camera's pose in the scene. It is the base from
  // which the desired pose moves, so a zero twist must return it unchanged.
  const QzvFrame start = test::cameraPose({0.1, 0.2, 0.3}, {0.1, 0.0, 0.0});
  ASSERT_EQ(law.computeDesiredMotion(cam.detect(k_scene, 1.0), start, Vector6d::Zero(), 0.0, &out), QZV_OK);
  EXPECT_TRUE(out.m_pos.isApprox(start.m_pos, 1e-12));
  EXPECT_LT(Eigen::AngleAxisd(out.m_rot.transpose() * start.m_rot).angle(), 1e-12);
  EXPECT_LT(law.m_featErrRms, 1e-9);
}

TEST(PartitionedIBVS, TwistLimitScalesAllComponentsAlike) {
  test::SimCamera cam;
  cam.pose = test::cameraPose({0.02, -0.01, 0.03}, {0.02, 0.01, 0.1});
  const QzvObjState det = cam.detect(k_scene, 1.0);
  // The unlimited twist, for reference.
  VisualServoPartitionedIBVS ref;
  // Limits this high do not act, so v is the plain twist of the law.
  prepare(ref, 1e6, 1e6);
  // These four steps are run by hand because each fills what the next one reads: the current
  // points, the matrix at the goal points, its inverse and then the twist.
  ASSERT_EQ(ref.extractFeaturePts(det.m_objMetaData[0], &ref.m_curImgPts), QZV_OK);
  ASSERT_EQ(ref.computeInteractionMatrix(ref.m_goalImgPts, ref.m_goalInteractMat), QZV_OK);
  ASSERT_EQ(ref.computeInverseInteractionM_c2(), QZV_OK);
  Vector6d v;
  ASSERT_EQ(ref.computeNextMotion(v), QZV_OK);
  ASSERT_GT(v.head<3>().norm(), 0.0);
  // Limits at half the linear and twice the angular norm: everything is halved.
  VisualServoPartitionedIBVS law;
  // The linear part needs the factor 0.5 and the angular part needs none. The smaller factor must
  // apply to both, or the direction of the motion would change; separate scaling would leave the
  // angular part at full size.
  prepare(law, 0.5 * v.head<3>().norm(), 2.0 * v.tail<3>().norm());
  QzvFrame out;
  ASSERT_EQ(law.computeDesiredMotion(det, QzvFrame(), Vector6d::Zero(), 0.0, &out), QZV_OK);
  // One cycle lasts 0.001 s, so the pose moves by the halved twist times 0.001, starting from the
  // default frame.
  EXPECT_TRUE(out.m_pos.isApprox(0.001 * 0.5 * v.head<3>(), 1e-9));
  const Eigen::AngleAxisd aa(out.m_rot);
  EXPECT_TRUE((aa.angle() * aa.axis()).isApprox(0.001 * 0.5 * v.tail<3>(), 1e-6));
}

TEST(PartitionedIBVS, NoKeyPointsHoldTheDesiredPose) {
  VisualServoPartitionedIBVS law;
  prepare(law);
  QzvObjState empty;
  empty.m_detectedTime = 1.0;
  // One object without key points is no fault: the law logs it and keeps the pose, here the start
  // pose, as this is the first call.
  empty.m_objMetaData.emplace_back();
  const QzvFrame start = test::cameraPose({0.1, 0.0, 0.0}, {0.0, 0.0, 0.2});
  QzvFrame out;
  test::clearLog();
  ASSERT_EQ(law.computeDesiredMotion(empty, start, Vector6d::Zero(), 0.0, &out), QZV_OK);
  EXPECT_TRUE(test::logContains("no observed features"));
  EXPECT_TRUE(out.m_pos.isApprox(start.m_pos));
}

TEST(PartitionedIBVS, MissingPointsAreRefused) {
  VisualServoPartitionedIBVS law;
  prepare(law);
  test::SimCamera cam;
  QzvObjState det = cam.detect(k_scene, 1.0);
  // Both lists are shortened, so they still match each other. Three points against four goal
  // points are refused, whereas no points at all just hold the pose.
  det.m_objMetaData[0].m_kpts.pop_back();
  det.m_objMetaData[0].m_kptsPos.pop_back();
  QzvFrame out;
  EXPECT_EQ(law.computeDesiredMotion(det, QzvFrame(), Vector6d::Zero(), 0.0, &out), QZV_FAULT);
}

TEST(PartitionedIBVS, StaleDetectionMovesTheDesiredPoseOnlyForABoundedTime) {
  VisualServoPartitionedIBVS law;
  prepare(law);
  test::SimCamera cam;
  cam.pose = test::cameraPose({0.03, -0.02, 0.02}, {0.0, 0.0, 0.1});
  const QzvObjState det = cam.detect(k_scene, 1.0);
  QzvFrame out, prev;
  // The object is lost: the same detection comes back every cycle.
  int moving = 0;
  for (int k = 0; k < 500; ++k) {
    prev = law.m_desiredPose;
    ASSERT_EQ(law.computeDesiredMotion(det, cam.pose, Vector6d::Zero(), 0.0, &out), QZV_OK);
    // The first call is left out because the desired pose is not yet set when prev is read. That
    // call uses up one of the permitted steps, hence the - 1 below.
    if (k > 0 && (out.m_pos - prev.m_pos).norm() > 0.0) ++moving;
  }
  EXPECT_EQ(moving, VisualServoPartitionedIBVS::k_maxStaleSteps - 1);
  // A newer detection moves it again.
  prev = law.m_desiredPose;
  ASSERT_EQ(law.computeDesiredMotion(cam.detect(k_scene, 1.1), cam.pose, Vector6d::Zero(), 0.0, &out), QZV_OK);
  EXPECT_GT((out.m_pos - prev.m_pos).norm(), 0.0);
  // reset forgets the held pose: the next run starts from the camera's pose.
  law.reset();
  const QzvFrame here = test::cameraPose({0.5, 0.5, 0.5}, {0.0, 0.0, 0.0});
  ASSERT_EQ(law.computeDesiredMotion(cam.detect(k_scene, 1.2), here, Vector6d::Zero(), 0.0, &out), QZV_OK);
  // The new start is far from the old held pose. One step at the limit of 0.2 m/s covers 0.2 mm,
  // so staying under 1 mm shows that the run began here.
  EXPECT_LT((out.m_pos - here.m_pos).norm(), 0.001);
}

TEST(PartitionedIBVS, ClosedLoopDrivesTheFeaturesToTheGoal) {
  const struct {
    Eigen::Vector3d pos, rot;
  } starts[] = {{{0.03, 0.0, 0.0}, {0.0, 0.0, 0.0}},
                {{0.0, 0.0, 0.03}, {0.0, 0.0, 0.0}},
                {{0.03, -0.02, -0.05}, {0.0, 0.0, 0.3}},
                {{-0.02, 0.03, 0.04}, {0.05, -0.04, -0.2}}};
  // The goal's interaction matrix takes the default depth for every goal point:
  // the scene is a plane facing the camera, at that depth or farther.
  for (const double sceneDepth : {0.5, 0.6}) {
    for (const auto& s : starts) {
      std::vector<Eigen::Vector3d> scene = k_scene;
      // Scaling a point along its viewing ray keeps its pixel, so the goal still fits. At 0.6 m
      // the true depth is 1.2 times the default that the law assumes, and the loop must converge
      // all the same.
      for (auto& p : scene) p *= sceneDepth / 0.5;
      VisualServoPartitionedIBVS law;
      prepare(law);
      test::SimCamera cam;
      cam.pose = test::cameraPose(s.pos, s.rot);
      std::vector<double> rms;
      QzvFrame out;
      // 3000 cycles of 1 ms make 3 s. The time stamp grows with k, so no detection counts as
      // stale.
      for (int k = 1; k <= 3000; ++k) {
        // The owner's motion tasks track the desired pose exactly; a new detection every cycle.
        ASSERT_EQ(law.computeDesiredMotion(cam.detect(scene, k * 0.001), cam.pose, Vector6d::Zero(), 0.0, &out),
                  QZV_OK);
        cam.pose = out;
        // Sampled every 500 cycles, which gives six values. Each must be below the one before, so
        // an error that swings back up fails even if the end is good.
        if (k % 500 == 0) rms.push_back(law.m_featErrRms);
      }
      for (size_t i = 1; i < rms.size(); ++i) EXPECT_LT(rms[i], rms[i - 1]) << i;
      EXPECT_LT(rms.back(), 0.1);
      EXPECT_LT(rms.back(), 1e-3 * rms.front() + 0.05);
    }
  }
}

TEST(PartitionedIBVS, CycleAllocatesNothing) {
  VisualServoPartitionedIBVS law;
  prepare(law);
  test::SimCamera cam;
  cam.pose = test::cameraPose({0.03, -0.02, -0.05}, {0.0, 0.0, 0.3});
  std::vector<QzvObjState> det;
  // Built ahead because creating a detection allocates. The rising times make each of them new to
  // the law.
  for (int i = 0; i < 100; ++i) det.push_back(cam.detect(k_scene, 0.001 * (i + 1)));
  const Eigen::VectorXd goal = goalFeatures();
  QzvFrame out;
  // The first call stays outside the count, since it sets the desired pose and may size buffers.
  ASSERT_EQ(law.computeDesiredMotion(det[0], cam.pose, Vector6d::Zero(), 0.0, &out), QZV_OK);
  test::AllocCounter count;
  for (int i = 1; i < 100; ++i) {
    // What the owner does every cycle.
    EXPECT_EQ(law.setDefaultDepth(0.5), QZV_OK);
    // The goal and depth are set again on every cycle, so these calls must work without allocating
    // too, not just the motion step.
    EXPECT_EQ(law.setTarget(goal, 1.0), QZV_OK);
    EXPECT_EQ(law.computeDesiredMotion(det[i], out, Vector6d::Zero(), 0.0, &out), QZV_OK);
  }
  EXPECT_EQ(count.count(), 0u);
}

}  // namespace
}  // namespace qzv
