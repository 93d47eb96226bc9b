/*
 * Checks the conversions between protobuf messages and the Eigen-based frame and vector types in
 * both directions, and the lines the print helpers log. Several tests first fill the destination
 * with values unlike the expected result, so that a field left untouched or only partly written
 * shows up. Quaternions are given in w, x, y, z order, and a refused pose has to leave its frame
 * exactly as it was.
 */
#include <gtest/gtest.h>

#include "HostileQuaternions.h"
#include "QzvAllocCounter.h"
#include "QzvProtoPose.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

TEST(ProtoPose, EmptyPoseIsIdentityAtOrigin) {
  proto::Pose empty;
  QzvFrame f;
  f.m_pos = Eigen::Vector3d(1, 2, 3);
  // A half turn about x (w = 0, x = 1), so a rotation left over would fail the identity check
  // below.
  f.setRotVec(Eigen::Vector4d(0, 1, 0, 0));
  EXPECT_TRUE(_ProtoPoseToQzvFrame(empty, &f));
  EXPECT_TRUE(f.m_pos.isZero());
  EXPECT_TRUE(f.m_rot.isApprox(Eigen::Matrix3d::Identity()));
  EXPECT_FALSE(_ProtoPoseToQzvFrame(empty, nullptr));
}

// A pose from outside becomes a frame only when its quaternion is a rotation:
// each hostile quaternion is refused with the frame as it was (the position is
// not taken either); a unit or nearly unit one is normalised.
TEST(ProtoPose, QuaternionIsCheckedBeforeItBecomesARotation) {
  QzvFrame before;
  before.m_pos = Eigen::Vector3d(1, 2, 3);
  before.setRotVec(Eigen::Vector4d(0, 1, 0, 0));
  // The position is valid in every pose, so only the quaternion can cause a refusal.
  auto pose = [](const test::QuatCase& c) {
    proto::Pose p;
    p.mutable_pos()->set_x(0.1);
    p.mutable_pos()->set_y(-0.2);
    p.mutable_pos()->set_z(0.3);
    p.mutable_quat()->set_w(c.w);
    p.mutable_quat()->set_x(c.x);
    p.mutable_quat()->set_y(c.y);
    p.mutable_quat()->set_z(c.z);
    return p;
  };
  for (const test::QuatCase& c : test::k_hostileQuaternions) {
    QzvFrame f = before;
    EXPECT_FALSE(_ProtoPoseToQzvFrame(pose(c), &f)) << c.name;
    // Compared exactly: a refused pose must not touch the frame, not even to rewrite it with
    // rounding.
    EXPECT_EQ(f.m_rot, before.m_rot) << c.name;
    EXPECT_EQ(f.m_pos, before.m_pos) << c.name;
  }
  for (const test::QuatCase& c : test::k_acceptedQuaternions) {
    QzvFrame f = before;
    ASSERT_TRUE(_ProtoPoseToQzvFrame(pose(c), &f)) << c.name;
    EXPECT_TRUE(test::storedRotationOf(f.m_rot, c));
    EXPECT_EQ(f.m_pos, Eigen::Vector3d(0.1, -0.2, 0.3)) << c.name;
  }
}

TEST(ProtoPose, IdentityWritesEveryFieldAndRoundTrips) {
  proto::Pose p;
  _QzvFrameToProtoPose(QzvFrame(), &p);
  ASSERT_TRUE(p.has_pos() && p.has_quat());
  // Values equal to a default, such as x = 0, must still be written, so presence is checked and
  // not just the value.
  EXPECT_TRUE(p.pos().has_x() && p.pos().has_y() && p.pos().has_z());
  EXPECT_TRUE(p.quat().has_w() && p.quat().has_x() && p.quat().has_y() && p.quat().has_z());
  EXPECT_EQ(p.quat().w(), 1.0);
  proto::Pose parsed;
  ASSERT_TRUE(parsed.ParseFromString(p.SerializeAsString()));
  EXPECT_TRUE(parsed.quat().has_w());

  QzvFrame f;
  f.m_pos = Eigen::Vector3d(0.1, -0.2, 0.3);
  // Unit length: 4 * 0.25 = 1. The lone negative y exposes swapped components.
  Eigen::Vector4d q(0.5, 0.5, -0.5, 0.5);
  f.setRotVec(q);
  _QzvFrameToProtoPose(f, &p);
  QzvFrame back;
  ASSERT_TRUE(_ProtoPoseToQzvFrame(p, &back));
  EXPECT_TRUE(back.m_pos.isApprox(f.m_pos));
  EXPECT_TRUE(back.m_rot.isApprox(f.m_rot, 1e-12));
  // q and -q are the same rotation, so the matrix check above cannot see a flipped sign; these two
  // can.
  EXPECT_NEAR(p.quat().w(), 0.5, 1e-12);
  EXPECT_NEAR(p.quat().y(), -0.5, 1e-12);
}

TEST(ProtoPose, RepeatedFieldTakesTheVectorsLength) {
  struct Case {
    int before;
    Eigen::VectorXd v;
  } cases[] = {
      {7, Eigen::VectorXd::Constant(6, 2.0)},  // no stale seventh value
      {0, Eigen::VectorXd::LinSpaced(7, 1, 7)},
      {3, Eigen::VectorXd()},
  };
  for (auto const& c : cases) {
    google::protobuf::RepeatedField<double> f;
    // -1 occurs in none of the vectors, so a leftover entry would be noticed.
    for (int i = 0; i < c.before; ++i) f.Add(-1.0);
    _VectorXdQzvToProto(c.v, &f);
    ASSERT_EQ(f.size(), c.v.size());
    for (int i = 0; i < f.size(); ++i) EXPECT_EQ(f.Get(i), c.v(i));
  }
  google::protobuf::RepeatedField<double> six;
  _VectorXdQzvToProto(Vector6d::Constant(4.0), &six);
  EXPECT_EQ(six.size(), 6);
  _VectorXdQzvToProto(Vector6d::Zero(), static_cast<google::protobuf::RepeatedField<double>*>(nullptr));
}

TEST(ProtoPose, FieldToVector) {
  google::protobuf::RepeatedField<double> f;
  Eigen::VectorXd v = Eigen::VectorXd::Ones(4);
  _VectorXdProtoToQzv(f, &v);
  EXPECT_EQ(v.size(), 0);
  f.Add(1.5);
  f.Add(-2.5);
  _VectorXdProtoToQzv(f, &v);
  ASSERT_EQ(v.size(), 2);
  EXPECT_EQ(v(1), -2.5);
  // Same length: no reallocation.
  f.Set(0, 3.0);
  {
    // The counter lives only around the conversion, so allocations made by the lines before and
    // after it are not counted.
    test::AllocCounter c;
    _VectorXdProtoToQzv(f, &v);
    EXPECT_EQ(c.count(), 0u);
  }
  EXPECT_EQ(v(0), 3.0);
}

TEST(ProtoPose, PrintFrameLines) {
  QzvFrame f;
  f.m_pos = Eigen::Vector3d(0.1, 0.2, 0.3);
  test::clearLog();
  // Position and quaternion entries are both numbered from 0. Since x is 0.1 and w is 1, the two
  // [0] lines can be told apart.
  _PrintQzvFrame(f, "tcp");
  EXPECT_TRUE(test::logContains("\t\t [0]0.100000"));
  EXPECT_TRUE(test::logContains("\t\t [1]0.200000"));
  EXPECT_TRUE(test::logContains("\t\t [2]0.300000"));
  EXPECT_EQ(test::logCount("\t\t [0]1.000000"), 1);  // quaternion w
  proto::ProtoVectorXd v;
  v.add_data(2.5);
  test::clearLog();
  _PrintProtoVector(v, "vec", ">");
  EXPECT_TRUE(test::logContains("> [0]2.500000"));
  proto::Pose p;
  test::clearLog();
  // A pose with no quaternion set prints as the identity, w = 1.
  _PrintProtoPose(p, "pose");
  EXPECT_TRUE(test::logContains("\t\t w: 1.000000, x: 0.000000, y: 0.000000, z: 0.000000"));
}
