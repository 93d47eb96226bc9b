/*
 * Checks the conversion between the AI state protobuf message and its record in both directions.
 * One sample message with distinct values is the common starting point: the tests convert it,
 * change single fields or quaternions, and compare the results. They also pin down what happens to
 * data the message does not carry, to a reused destination, to integers out of range and to a null
 * destination. Refusals are checked through the returned status and the captured log, which is
 * cleared beforehand so that older lines cannot satisfy a check.
 */
#include <gtest/gtest.h>

#include "AIState.pb.h"
#include "HostileQuaternions.h"
#include "QzvAIState.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

namespace {

// Builds one detection named bolt with two object bodies, the first fully filled and the second
// empty. The poses get positions but no quaternion, and the tests expect such poses to be
// accepted.
proto::ProtoAIStateData sampleMessage() {
  proto::ProtoAIStateData m;
  m.set_ai_state(4);
  m.set_camera_id(2);
  m.set_time(42.5);
  auto* meta = m.add_recv_meta_data();
  meta->set_recv_obj_name("bolt");
  meta->set_detected_time(41.0);
  auto* o = meta->add_obj_meta_data();
  o->mutable_bbox()->set_x_min(1);
  o->mutable_bbox()->set_y_min(2);
  o->mutable_bbox()->set_x_max(30);
  o->mutable_bbox()->set_y_max(40);
  auto* k = o->add_kpts();
  k->set_x(10.5);
  k->set_y(20.5);
  auto* kp = o->add_kpts_pos();
  kp->set_x(0.1);
  kp->set_y(0.2);
  kp->set_z(0.3);
  o->mutable_obj_pose()->mutable_pos()->set_z(0.7);
  o->add_grasp_pose()->mutable_pos()->set_x(0.5);
  // Gives 0.01, 0.02 and so on up to 0.06, so a shifted or shortened copy shows at index 5.
  for (int i = 0; i < 6; ++i) o->add_uncertainty(0.01 * (i + 1));
  o->set_coordinate_id(1);
  o->set_valid(false);
  o->set_double_value(3.25);
  o->set_int_value(7);
  o->set_name("bolt[0]");
  meta->add_obj_meta_data();  // an empty body
  auto* cam = m.mutable_camera_model();
  cam->set_width(640);
  cam->set_height(480);
  cam->set_ppx(320.5f);
  cam->set_ppy(240.5f);
  cam->set_fx(600.0f);
  cam->set_fy(601.0f);
  cam->set_depth_scale(0.001f);
  // Differs from the 0.5 that the first test puts into k1 beforehand, so copying the coefficient
  // would be noticed.
  cam->add_coeffs(0.3f);
  return m;
}

}  // namespace

TEST(AIState, MessageToRecord) {
  QzvAIStateData d;
  // Set before the conversion to show that fields without a counterpart in the message keep their
  // value.
  d.revSnapshotIndex = 9;
  d.camera.k1 = 0.5f;
  ASSERT_EQ(_ProtoToAIState(sampleMessage(), &d), QZV_OK);
  EXPECT_EQ(d.aiState, 4);
  EXPECT_EQ(d.cameraId, 2);
  EXPECT_EQ(d.time, 42.5);
  EXPECT_EQ(d.revSnapshotIndex, 9);  // not carried
  ASSERT_EQ(d.objStates.size(), 1u);
  auto const& st = d.objStates[0];
  EXPECT_EQ(st.m_objName, "bolt");
  // The sample sets no object number, so this stays 0 although two bodies arrive; the number of
  // bodies is the size of m_objMetaData.
  EXPECT_EQ(st.m_objNum, 0);
  EXPECT_EQ(st.m_detectedTime, 41.0);
  ASSERT_EQ(st.m_objMetaData.size(), 2u);
  auto const& md = st.m_objMetaData[0];
  EXPECT_EQ(md.m_bbox, (std::array<std::int32_t, 4>{1, 2, 30, 40}));
  ASSERT_EQ(md.m_kpts.size(), 1u);
  EXPECT_EQ(md.m_kpts[0], Eigen::Vector2d(10.5, 20.5));
  EXPECT_EQ(md.m_kptsPos[0], Eigen::Vector3d(0.1, 0.2, 0.3));
  EXPECT_EQ(md.m_objPose.m_pos.z(), 0.7);
  ASSERT_EQ(md.m_graspPoses.size(), 1u);
  EXPECT_EQ(md.m_graspPoses[0].m_pos.x(), 0.5);
  // Compared with a small tolerance because 0.01 * 6 need not be the same double as the literal
  // 0.06.
  EXPECT_DOUBLE_EQ(md.m_uncertainty[5], 0.06);
  EXPECT_EQ(md.m_coordinateId, 1);
  EXPECT_FALSE(md.m_isValid);
  EXPECT_EQ(md.m_doubleValue, 3.25);
  // The message holds an integer but the record member is a double, so 7 arrives as 7.0.
  EXPECT_EQ(md.m_intValue, 7.0);
  EXPECT_EQ(md.m_name, "bolt[0]");
  // An empty body: defaults, identity pose at the origin.
  auto const& empty = st.m_objMetaData[1];
  EXPECT_TRUE(empty.m_isValid);
  EXPECT_EQ(empty.m_bbox, (std::array<std::int32_t, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(empty.m_kpts.empty() && empty.m_graspPoses.empty());
  EXPECT_TRUE(empty.m_objPose.m_pos.isZero());
  EXPECT_TRUE(empty.m_objPose.m_rot.isApprox(Eigen::Matrix3d::Identity()));
  EXPECT_EQ(d.camera.width, 640u);
  EXPECT_EQ(d.camera.cx, 320.5f);
  EXPECT_EQ(d.camera.fy, 601.0f);
  EXPECT_EQ(d.camera.depthScale, 0.001f);
  EXPECT_EQ(d.camera.k1, 0.5f);  // distortion is not carried

  // A message without objects or camera model empties and zeroes.
  proto::ProtoAIStateData bare;
  // The record is still full from the first conversion, so this shows that the lists are replaced
  // and not appended to, and that the camera values fall back to zero.
  ASSERT_EQ(_ProtoToAIState(bare, &d), QZV_OK);
  EXPECT_TRUE(d.objStates.empty());
  EXPECT_EQ(d.camera.width, 0u);
  EXPECT_EQ(d.camera.fx, 0.0f);
  EXPECT_EQ(d.camera.depthScale, 0.0f);
}

TEST(AIState, RecordToMessageAndBack) {
  QzvAIStateData d;
  ASSERT_EQ(_ProtoToAIState(sampleMessage(), &d), QZV_OK);
  // A fractional value makes the round trip lossy on purpose: -2.9 becomes -2 in the message and
  // returns as -2.0.
  d.objStates[0].m_objMetaData[0].m_intValue = -2.9;
  proto::ProtoAIStateData m;
  // Reused message: earlier contents never leak into the new one.
  ASSERT_EQ(_AIStateToProto(d, &m), QZV_OK);
  ASSERT_EQ(_AIStateToProto(d, &m), QZV_OK);
  // After two conversions into the same message, appending would give 2 here and 12 uncertainties
  // below instead of 6.
  ASSERT_EQ(m.recv_meta_data_size(), 1);
  auto const& o = m.recv_meta_data(0).obj_meta_data(0);
  EXPECT_EQ(o.int_value(), -2);
  EXPECT_EQ(o.uncertainty_size(), 6);
  EXPECT_EQ(o.kpts_size(), 1);
  EXPECT_FALSE(o.has_scene());
  // True only when all required fields of the camera model are set.
  EXPECT_TRUE(m.camera_model().IsInitialized());
  EXPECT_EQ(m.camera_model().ppx(), 320.5f);
  QzvAIStateData back;
  ASSERT_EQ(_ProtoToAIState(m, &back), QZV_OK);
  EXPECT_EQ(back.objStates[0].m_objMetaData[0].m_name, "bolt[0]");
  EXPECT_EQ(back.objStates[0].m_objMetaData[0].m_intValue, -2.0);
  EXPECT_TRUE(back.objStates[0].m_objMetaData[0].m_graspPoses[0].m_pos.isApprox(Eigen::Vector3d(0.5, 0, 0)));
}

// The conversion from double to int32 cuts toward zero, clamps to the int32 limits and turns NaN
// into 0. For instance 7.99 gives 7, and 1e12 gives 2147483647.
TEST(AIState, IntegerValueTruncatesAndSaturates) {
  struct Case {
    double in;
    std::int32_t out;
  } cases[] = {{-2.9, -2}, {7.99, 7}, {1e12, 2147483647}, {-1e12, -2147483647 - 1}, {std::nan(""), 0}};
  for (auto const& c : cases) {
    QzvAIStateData d;
    // One detection with one default body is the smallest record that reaches the integer
    // conversion.
    d.objStates.resize(1);
    d.objStates[0].m_objMetaData.resize(1);
    d.objStates[0].m_objMetaData[0].m_intValue = c.in;
    proto::ProtoAIStateData m;
    ASSERT_EQ(_AIStateToProto(d, &m), QZV_OK);
    EXPECT_EQ(m.recv_meta_data(0).obj_meta_data(0).int_value(), c.out) << c.in;
  }
}

TEST(AIState, NullDestinationIsRefused) {
  test::clearLog();
  EXPECT_EQ(_ProtoToAIState(sampleMessage(), nullptr), QZV_FAULT);
  EXPECT_EQ(_AIStateToProto(QzvAIStateData(), nullptr), QZV_FAULT);
  // One line from each of the two refused calls.
  EXPECT_EQ(test::logCount("Invalid input param"), 2);
}

// An object or grasp pose whose quaternion is no rotation refuses the whole
// message, naming the object, and the record keeps what it had; a nearly unit
// one is taken normalised.
TEST(AIState, PoseQuaternionsAreCheckedBeforeTheRecordChanges) {
  auto setQuat = [](proto::Pose* p, const test::QuatCase& c) {
    p->mutable_quat()->set_w(c.w);
    p->mutable_quat()->set_x(c.x);
    p->mutable_quat()->set_y(c.y);
    p->mutable_quat()->set_z(c.z);
  };
  // Each hostile quaternion is tried first in the object pose and then in the grasp pose, while
  // the other pose stays acceptable, so the error text must name the right one.
  for (bool grasp : {false, true}) {
    for (const test::QuatCase& c : test::k_hostileQuaternions) {
      proto::ProtoAIStateData m = sampleMessage();
      auto* o = m.mutable_recv_meta_data(0)->mutable_obj_meta_data(0);
      setQuat(grasp ? o->mutable_grasp_pose(0) : o->mutable_obj_pose(), c);
      QzvAIStateData d;
      // These markers differ from what the sample would write (state 4, one object, time 42.5), so
      // even a partial update before the refusal is caught.
      d.aiState = 1;
      d.objStates.resize(3);
      d.time = -1.0;
      test::clearLog();
      EXPECT_EQ(_ProtoToAIState(m, &d), QZV_FAULT) << c.name;
      EXPECT_TRUE(test::logContains(grasp ? "a grasp pose quaternion" : "the object pose quaternion")) << c.name;
      EXPECT_TRUE(test::logContains("of [bolt] is not a unit quaternion")) << c.name;
      EXPECT_EQ(d.aiState, 1) << c.name;
      EXPECT_EQ(d.objStates.size(), 3u) << c.name;
      EXPECT_EQ(d.time, -1.0) << c.name;
    }
  }
  for (const test::QuatCase& c : test::k_acceptedQuaternions) {
    proto::ProtoAIStateData m = sampleMessage();
    auto* o = m.mutable_recv_meta_data(0)->mutable_obj_meta_data(0);
    // Both poses get the same quaternion here, since acceptance does not depend on which one is
    // looked at first.
    setQuat(o->mutable_obj_pose(), c);
    setQuat(o->mutable_grasp_pose(0), c);
    QzvAIStateData d;
    ASSERT_EQ(_ProtoToAIState(m, &d), QZV_OK) << c.name;
    const QzvObjMetaData& md = d.objStates[0].m_objMetaData[0];
    EXPECT_TRUE(test::storedRotationOf(md.m_objPose.m_rot, c));
    EXPECT_TRUE(test::storedRotationOf(md.m_graspPoses[0].m_rot, c));
  }
}
