// Scene-object pool: identifiers, merging of detection replies, the queries
// and the spatial transforms.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QzvAllocCounter.h"
#include "QzvLogCapture.h"
#include "QzvObjParams.h"
#include "QzvObjPool.h"
#include "QzvSpatialTransform.h"

using namespace qzv;
using qzv::test::initTestLogger;
using qzv::test::uniqueMarker;
using qzv::test::waitForEntry;

namespace {

QzvObjMetaData meta(double dv, double iv, const std::string& name, int coordId = 0, bool valid = true) {
  QzvObjMetaData m;
  m.m_doubleValue = dv;
  m.m_intValue = iv;
  m.m_name = name;
  m.m_coordinateId = coordId;
  m.m_isValid = valid;
  return m;
}

QzvObjState state(const std::string& name, std::vector<QzvObjMetaData> metas) {
  QzvObjState s;
  s.m_objName = name;
  s.m_objMetaData = std::move(metas);
  return s;
}

}  // namespace

TEST(QzvObjPool, EncodeAndDecodeIdentifiers) {
  EXPECT_EQ(QzvObjPool::encodeID("box", 3), "box[3]");
  struct Case {
    const char* id;
    const char* name;
    int index;
  };
  const Case cases[] = {{"box[3]", "box", 3}, {"box", "box", 0},     {"", "", 0},
                        {"box[ 7]x", "box", 7}, {"box[-1]", "box", -1}, {"a_b[+12]", "a_b", 12},
                        {"box]x[4", "box]x", 4}};
  for (const Case& c : cases) {
    std::string name = "junk";
    int index = 99;
    ASSERT_EQ(QzvObjPool::decodeID(c.id, &name, &index), QZV_OK) << c.id;
    EXPECT_EQ(name, c.name) << c.id;
    EXPECT_EQ(index, c.index) << c.id;
  }
}

TEST(QzvObjPool, MalformedIdentifiersAreRefusedWithTheirText) {
  initTestLogger();
  const std::string m = uniqueMarker();
  struct Case {
    std::string id;
    std::string message;
  };
  const Case cases[] = {
      {"[3]" + m, "object ID [[3]" + m + "] format is not correct"},
      {"box" + m + "[3", "cannot find right bracket in object ID [box" + m + "[3]"},
      {"box" + m + "]3", "cannot find left bracket in object ID [box" + m + "]3]"},
      {"box" + m + "[]", "box" + m + "[]"},
      {"box" + m + "[a]", "box" + m + "[a]"},
      {"box" + m + "[99999999999]", "box" + m + "[99999999999]"},
  };
  for (const Case& c : cases) {
    std::string name = "keep";
    int index = 5;
    EXPECT_EQ(QzvObjPool::decodeID(c.id, &name, &index), QZV_FAULT) << c.id;
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(waitForEntry(c.message).level, "error") << c.id;
  }
  std::string name;
  EXPECT_EQ(QzvObjPool::decodeID("box", &name, nullptr), QZV_FAULT);
  EXPECT_EQ(QzvObjPool::decodeID("box", nullptr, nullptr), QZV_FAULT);
}

TEST(QzvObjPool, QueriesFindInstancesByIdentifier) {
  QzvObjPool pool;
  QzvObjMetaData a0 = meta(1.5, 2.9, "first");
  a0.m_kpts = {Eigen::Vector2d(1, 2), Eigen::Vector2d(3, 4)};
  a0.m_kptsPos = {Eigen::Vector3d(0.1, 0.2, 0.3)};
  ASSERT_EQ(pool.updateObjInfo(state("box", {a0, meta(-0.5, -2.9, "second", 2)})), QZV_OK);

  bool found = false;
  double d = 0;
  int i = 0;
  std::string s;
  ASSERT_EQ(pool.getObjectCustomData("box", &d, &found), QZV_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(d, 1.5);
  ASSERT_EQ(pool.getObjectCustomData("box[0]", &i, &found), QZV_OK);
  EXPECT_EQ(i, 2);
  ASSERT_EQ(pool.getObjectCustomData("box[1]", &i, &found), QZV_OK);
  EXPECT_EQ(i, -2);
  ASSERT_EQ(pool.getObjectCustomData("box[1]", &s, &found), QZV_OK);
  EXPECT_EQ(s, "second");
  std::vector<Eigen::Vector2d> kp{Eigen::Vector2d(9, 9), Eigen::Vector2d(9, 9), Eigen::Vector2d(9, 9)};
  ASSERT_EQ(pool.getObjectKeyPoints("box", &kp, &found), QZV_OK);
  ASSERT_EQ(kp.size(), 2u);
  EXPECT_EQ(kp[1], Eigen::Vector2d(3, 4));
  std::vector<Eigen::Vector3d> kpp;
  ASSERT_EQ(pool.getObjectKeyPointsPos("box[0]", &kpp, &found), QZV_OK);
  ASSERT_EQ(kpp.size(), 1u);

  // Not found: index beyond the list, negative index, unknown name; out untouched.
  for (const char* id : {"box[2]", "box[-1]", "cup", "cup[0]"}) {
    d = 77.0;
    found = true;
    EXPECT_EQ(pool.getObjectCustomData(id, &d, &found), QZV_OK) << id;
    EXPECT_FALSE(found) << id;
    EXPECT_EQ(d, 77.0);
  }
  // A malformed identifier passes the decode failure up; a null flag is refused.
  EXPECT_EQ(pool.getObjectCustomData("[0]", &d, &found), QZV_FAULT);
  EXPECT_FALSE(found);
  EXPECT_EQ(pool.getObjectCustomData("box", &d, nullptr), QZV_FAULT);
}

TEST(QzvObjPool, CoordinateQueryNamesTheReference) {
  QzvObjPool pool;
  std::vector<QzvObjMetaData> metas;
  for (int id : {0, 1, 2, 3, 7}) metas.push_back(meta(0, 0, "", id));
  metas[2].m_objPose.m_pos = Eigen::Vector3d(0.1, 0.2, 0.3);
  ASSERT_EQ(pool.updateObjInfo(state("obj", metas)), QZV_OK);
  struct Case {
    const char* id;
    CoordinateType type;
    const char* ref;
  };
  const Case cases[] = {{"obj[0]", CoordinateType::WORLD, "WORLD_ORIGIN"},
                        {"obj[1]", CoordinateType::CAMERA, "CAMERA0"},
                        {"obj[2]", CoordinateType::CAMERA, "CAMERA1"},
                        {"obj[3]", CoordinateType::CAMERA, "CAMERA2"}};
  for (const Case& c : cases) {
    QzvCoordinate coord;
    bool found = false;
    ASSERT_EQ(pool.getObjectCoord(c.id, &coord, &found), QZV_OK) << c.id;
    EXPECT_TRUE(found);
    EXPECT_EQ(coord.coordType, c.type) << c.id;
    EXPECT_EQ(coord.coordRef, c.ref) << c.id;
  }
  QzvCoordinate coord;
  bool found = false;
  ASSERT_EQ(pool.getObjectCoord("obj[2]", &coord, &found), QZV_OK);
  EXPECT_TRUE(coord.frame.m_pos.isApprox(Eigen::Vector3d(0.1, 0.2, 0.3)));
  QzvCoordinate bad;
  EXPECT_EQ(pool.getObjectCoord("obj[4]", &bad, &found), QZV_FAULT);
  EXPECT_FALSE(found);
  EXPECT_EQ(bad.coordRef, "UNKNOWN");
}

TEST(QzvObjPool, DetectionRepliesAddReplaceAndRemoveCategories) {
  QzvObjPool pool;
  ASSERT_EQ(pool.updateObjInfo(state("empty", {})), QZV_OK);
  EXPECT_EQ(pool.getObjectCategoryNum(), 1);
  EXPECT_EQ(pool.getObjectIDNum(), 0);
  ASSERT_EQ(pool.updateObjInfo(state("a", {meta(1, 0, ""), meta(2, 0, "")})), QZV_OK);
  ASSERT_EQ(pool.updateObjInfo(state("b", {meta(3, 0, "")})), QZV_OK);
  ASSERT_EQ(pool.updateObjInfo(state("empty", {meta(4, 0, "")})), QZV_OK);  // replaced in place
  EXPECT_EQ(pool.getObjectIDNum(), 4);

  std::vector<std::string> ids{"x"};
  ASSERT_EQ(pool.getObjectIDList(&ids), QZV_OK);
  EXPECT_EQ(ids, (std::vector<std::string>{"x", "empty[0]", "a[0]", "a[1]", "b[0]"}));

  // An invalid first object removes the category and keeps the others' order.
  ASSERT_EQ(pool.updateObjInfo(state("empty", {meta(0, 0, "", 0, false)})), QZV_OK);
  ids.clear();
  ASSERT_EQ(pool.getObjectIDList(&ids), QZV_OK);
  EXPECT_EQ(ids, (std::vector<std::string>{"a[0]", "a[1]", "b[0]"}));
  // An empty reply for a known category removes it too.
  ASSERT_EQ(pool.updateObjInfo(state("a", {})), QZV_OK);
  EXPECT_EQ(pool.getObjectCategoryNum(), 1);

  QzvObjState copy;
  bool found = false;
  ASSERT_EQ(pool.copyObjInfo("b", &copy, &found), QZV_OK);
  EXPECT_TRUE(found);
  ASSERT_EQ(copy.m_objMetaData.size(), 1u);
  EXPECT_EQ(copy.m_objMetaData[0].m_doubleValue, 3.0);
  ASSERT_EQ(pool.copyObjInfo("b[0]", &copy, &found), QZV_OK);  // a plain name, not an identifier
  EXPECT_FALSE(found);

  EXPECT_EQ(pool.updateObjInfo(state("", {meta(1, 0, "")})), QZV_FAULT);
  ASSERT_EQ(pool.clear(), QZV_OK);
  EXPECT_EQ(pool.getObjectCategoryNum(), 0);
}

TEST(QzvObjPool, ConfiguredObjectsAreUniqueByName) {
  initTestLogger();
  const std::string name = "table" + uniqueMarker();
  QzvObjPool pool;
  QzvObjParams params;
  params.name = name;
  params.poseWrd.m_pos = Eigen::Vector3d(1, 2, 3);
  ASSERT_EQ(pool.createObjectFromParams(params), QZV_OK);
  EXPECT_EQ(waitForEntry("added [" + name + "] into object map").level, "info");
  EXPECT_EQ(pool.createObjectFromParams(params), QZV_FAULT);
  EXPECT_EQ(waitForEntry("object [" + name + "] already existed in the object map").level, "error");
  EXPECT_EQ(pool.getObjectCategoryNum(), 1);
  QzvCoordinate coord;
  bool found = false;
  ASSERT_EQ(pool.getObjectCoord(name, &coord, &found), QZV_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(coord.coordType, CoordinateType::WORLD);
  EXPECT_EQ(coord.frame.m_pos, Eigen::Vector3d(1, 2, 3));
}

// Queries into caller storage that is large enough allocate nothing.
TEST(QzvObjPool, QueriesIntoSizedStorageDoNotAllocate) {
  QzvObjPool pool;
  QzvObjMetaData m = meta(1.0, 2.0, "short");
  m.m_kpts.assign(4, Eigen::Vector2d(1, 1));
  ASSERT_EQ(pool.updateObjInfo(state("gear", {m, m})), QZV_OK);
  std::vector<Eigen::Vector2d> kp;
  kp.reserve(8);
  std::string text;
  text.reserve(32);
  const std::string id = "gear[1]";
  QzvCoordinate coord;
  bool found = false;
  double d = 0;
  {
    qzv::test::AllocCounter c;
    for (int k = 0; k < 10; ++k) {
      (void)pool.getObjectKeyPoints(id, &kp, &found);  // only the allocations are under test here
      (void)pool.getObjectCustomData(id, &text, &found);  // only the allocations are under test here
      (void)pool.getObjectCustomData(id, &d, &found);  // only the allocations are under test here
      (void)pool.getObjectCoord(id, &coord, &found);  // only the allocations are under test here
      (void)pool.getObjectCustomData("nothing[3]", &d, &found);  // only the allocations are under test here
    }
    EXPECT_EQ(c.count(), 0u);
  }
  EXPECT_EQ(kp.size(), 4u);
}

TEST(QzvObjPool, TheCycleReadsTheFirstPoseOfACategoryWithoutAllocating) {
  QzvObjPool pool;
  QzvObjMetaData first = meta(1.0, 0.0, "first");
  first.m_objPose.m_pos = Eigen::Vector3d(0.1, 0.2, 0.3);
  QzvObjMetaData second = meta(2.0, 0.0, "second");
  second.m_objPose.m_pos = Eigen::Vector3d(9, 9, 9);
  ASSERT_EQ(pool.updateObjInfo(state("a long category name beyond short strings", {first, second})), QZV_OK);
  ASSERT_EQ(pool.updateObjInfo(state("b", {meta(3.0, 0.0, "")})), QZV_OK);
  const std::string name = "a long category name beyond short strings";
  QzvFrame pose;
  bool found = false;
  {
    qzv::test::AllocCounter c;
    ASSERT_TRUE(pool.tryFirstPose(name, &pose, &found));  // nobody else holds the pool
    EXPECT_EQ(c.count(), 0u);
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(pose.m_pos.isApprox(Eigen::Vector3d(0.1, 0.2, 0.3)));
  // A missing category and an identifier (not a name) are not found, and the pose is left as it was.
  for (const char* other : {"c", "b[0]", "a long category name"}) {
    found = true;
    ASSERT_TRUE(pool.tryFirstPose(other, &pose, &found)) << other;
    EXPECT_FALSE(found) << other;
    EXPECT_TRUE(pose.m_pos.isApprox(Eigen::Vector3d(0.1, 0.2, 0.3))) << other;
  }
}

// While a writer holds the pool the cycle's read returns at once, touching nothing.
TEST(QzvObjPool, TheCycleReadOfABusyPoolLeavesWhatItReadLast) {
  QzvObjPool pool;
  QzvObjMetaData cloud = meta(0.0, 0.0, "");
  cloud.m_kptsPos.assign(200000, Eigen::Vector3d(1, 2, 3));  // a copy long enough to be met
  const QzvObjState big = state("cloud", {cloud});
  ASSERT_EQ(pool.updateObjInfo(big), QZV_OK);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) (void)pool.updateObjInfo(big);  // the writer's status is not under test
  });
  bool missed = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!missed && std::chrono::steady_clock::now() < end) {
    QzvFrame pose;
    pose.m_pos = Eigen::Vector3d(7, 7, 7);
    bool found = false;
    if (!pool.tryFirstPose("cloud", &pose, &found)) {
      missed = true;
      EXPECT_FALSE(found);
      EXPECT_EQ(pose.m_pos, Eigen::Vector3d(7, 7, 7));
    }
  }
  stop.store(true);
  writer.join();
  if (!missed) GTEST_SKIP() << "the writer never held the pool at a read";
}

TEST(QzvSpatialTransform, BlocksOfTheFourTransforms) {
  QzvSpatialTransform unit;
  unit.init(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(unit.X(i).isApprox(Eigen::Matrix<double, 6, 6>::Identity()));

  QzvSpatialTransform t;
  t.init(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 0, 1));
  Eigen::Matrix<double, 6, 1> twist;
  twist << 1, 0, 0, 0, 0, 0;
  Eigen::Matrix<double, 6, 1> expected;
  expected << 1, 0, 0, 0, 1, 0;
  EXPECT_TRUE((t.motion() * twist).isApprox(expected));

  // A general transform: the inverses invert, and the force transform is the
  // inverse transpose of the motion transform.
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  t.init(R, Eigen::Vector3d(0.3, -0.2, 0.5));
  const Eigen::Matrix<double, 6, 6> I = Eigen::Matrix<double, 6, 6>::Identity();
  EXPECT_TRUE((t.motion() * t.motionInverse()).isApprox(I, 1e-12));
  EXPECT_TRUE((t.force() * t.forceInverse()).isApprox(I, 1e-12));
  EXPECT_TRUE(t.force().isApprox(t.motion().inverse().transpose(), 1e-12));
}
