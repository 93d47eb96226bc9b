// Scene-object pool: identifiers, merging of detection replies, the queries
// and the spatial transforms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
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

// A record with room takes every copy in place: fewer instances, none, and more again, without a heap call.
TEST(QzvObjPool, CopiesIntoARecordWithRoomNeitherAllocateNorFree) {
  QzvObjPool pool;
  QzvObjMetaData full = meta(1.0, 2.0, "a text beyond the short-string buffer");
  full.m_kpts.assign(64, Eigen::Vector2d(1, 2));
  full.m_kptsPos.assign(64, Eigen::Vector3d(1, 2, 3));
  full.m_graspPoses.assign(3, QzvFrame());
  QzvObjState record;
  QzvObjPool::reserveRoom(&record, 2, 64, 64);
  // Each step: the category as the pool holds it, then the copy of it.
  const std::vector<std::vector<QzvObjMetaData>> steps{{full, full}, {full}, {}, {full, full}, {}, {full}};
  bool found = false;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(pool.clear(), QZV_OK);  // an empty instance list is kept only as a category's first
    QzvObjState s = state("tag", steps[k]);
    s.m_detectedTime = static_cast<double>(k);
    ASSERT_EQ(pool.updateObjInfo(s), QZV_OK);
    QzvSt st = QZV_FAULT;
    test::CycleCounts counts;
    {
      test::CycleGuard guard;
      st = pool.copyObjInfo("tag", &record, &found);
      counts = guard.counts();
    }
    ASSERT_EQ(st, QZV_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(counts.allocations, 0u) << counts.describe();
    ASSERT_EQ(record.m_objMetaData.size(), steps[k].size());
    EXPECT_EQ(record.m_detectedTime, static_cast<double>(k));
    for (const QzvObjMetaData& m : record.m_objMetaData) {
      EXPECT_EQ(m.m_kpts, full.m_kpts);
      EXPECT_EQ(m.m_kptsPos.size(), 64u);
      EXPECT_EQ(m.m_name, full.m_name);
    }
  }
}

// A record with room refuses a category beyond it, naming the count and the limit, and keeps what it held.
TEST(QzvObjPool, ACopyBeyondTheRoomOfARecordIsRefusedWithTheLimit) {
  initTestLogger();
  QzvObjPool pool;
  const std::string m = uniqueMarker();
  struct Case {
    std::size_t instances, keyPoints, positions, grasps, textChars, nameChars;
    const char* message;  // null: taken
  };
  // Room: 2 instances of 4 key points, texts of 64 characters.
  const Case cases[] = {
      {2, 4, 4, 4, 64, 64, nullptr},  // every count at its limit
      {2, 5, 4, 4, 0, 0, "has 5 key points, the copy takes at most 4"},
      {2, 4, 5, 4, 0, 0, "has 5 key-point positions, the copy takes at most 4"},
      {2, 4, 4, 5, 0, 0, "has 5 grasp poses, the copy takes at most 4"},
      {3, 4, 4, 4, 0, 0, "has 3 instances, the copy takes at most 2"},
      {1, 4, 4, 4, 65, 0, "has 65 characters of instance text, the copy takes at most 64"},
      {1, 0, 0, 0, 0, 65, "has 65 characters of name, the copy takes at most 64"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.message != nullptr ? c.message : "taken");
    std::string name = "tag" + m + "-" + std::to_string(i);  // unique: the refusal names it
    ASSERT_LE(name.size(), 60u);
    if (c.nameChars > 0) name.resize(c.nameChars, 'n');
    QzvObjState record;
    QzvObjPool::reserveRoom(&record, 2, 4, 64);
    QzvObjState held = state(name, {meta(1.0, 0.0, "")});
    held.m_detectedTime = 1.0;
    ASSERT_EQ(pool.clear(), QZV_OK);
    bool found = false;
    if (c.nameChars <= 64) {
      ASSERT_EQ(pool.updateObjInfo(held), QZV_OK);
      ASSERT_EQ(pool.copyObjInfo(name, &record, &found), QZV_OK);
      ASSERT_EQ(pool.clear(), QZV_OK);
    }
    QzvObjMetaData one = meta(2.0, 0.0, std::string(c.textChars, 'x'));
    one.m_kpts.assign(c.keyPoints, Eigen::Vector2d(1, 2));
    one.m_kptsPos.assign(c.positions, Eigen::Vector3d(1, 2, 3));
    one.m_graspPoses.assign(c.grasps, QzvFrame());
    QzvObjState next = state(name, std::vector<QzvObjMetaData>(c.instances, one));
    next.m_detectedTime = 2.0;
    ASSERT_EQ(pool.updateObjInfo(next), QZV_OK);
    found = false;
    const QzvSt st = pool.copyObjInfo(name, &record, &found);
    if (c.message == nullptr) {
      EXPECT_EQ(st, QZV_OK);
      EXPECT_TRUE(found);
      EXPECT_EQ(record.m_objMetaData.size(), c.instances);
      EXPECT_EQ(record.m_detectedTime, 2.0);
      continue;
    }
    EXPECT_EQ(st, QZV_FAULT);
    EXPECT_FALSE(found);
    EXPECT_EQ(record.m_detectedTime, c.nameChars <= 64 ? 1.0 : 0.0);  // what the record held
    const test::LogEntry e = waitForEntry("object [" + name.substr(0, 60));
    EXPECT_EQ(e.level, "error");
    EXPECT_NE(e.text.find(c.message), std::string::npos) << e.text;
  }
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

// Readers never lock or wait, also while a writer replaces the category they
// read again and again, and each read sees one whole version: every key point
// of the copy carries the value of the same update.
TEST(QzvObjPool, ReadersNeitherLockNorWaitAndSeeWholeVersionsWhileAWriterReplacesThem) {
  QzvObjPool pool;
  auto version = [](double v) {
    QzvObjMetaData m = meta(v, 0.0, "");
    m.m_objPose.m_pos = Eigen::Vector3d(v, v, v);
    m.m_kptsPos.assign(20000, Eigen::Vector3d(v, v, v));
    return state("cloud", {m});
  };
  ASSERT_EQ(pool.updateObjInfo(version(0.0)), QZV_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (int i = 1; !stop.load(); ++i) {
      if (pool.updateObjInfo(version(i % 7)) != QZV_OK) ADD_FAILURE() << "update " << i;
      ++writes;
    }
  });
  QzvObjState copy;
  ASSERT_EQ(pool.copyObjInfo("cloud", &copy, nullptr), QZV_FAULT);  // warms the error path's text
  bool found = false;
  ASSERT_EQ(pool.copyObjInfo("cloud", &copy, &found), QZV_OK);  // sizes the copy
  std::vector<Eigen::Vector3d> points;
  points.reserve(20000);
  const std::string id = "cloud[0]";
  int torn = 0, reads = 0;
  test::CycleCounts counts;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (writes.load() < 200 && std::chrono::steady_clock::now() < end) {
    QzvFrame pose;
    bool inPool = false;
    {
      test::CycleGuard guard;
      (void)pool.copyObjInfo("cloud", &copy, &found);                 // results are judged below
      (void)pool.getObjectKeyPointsPos(id, &points, &inPool);         // results are judged below
      (void)pool.tryFirstPose("cloud", &pose, &inPool);               // results are judged below
      (void)pool.getObjectIDNum();                                    // results are judged below
      counts += guard.counts();
    }
    ++reads;
    const QzvObjMetaData& m = copy.m_objMetaData.at(0);
    for (const Eigen::Vector3d& p : m.m_kptsPos) torn += p != m.m_objPose.m_pos ? 1 : 0;
    for (const Eigen::Vector3d& p : points) torn += p.x() != points.front().x() ? 1 : 0;
  }
  stop.store(true);
  writer.join();
  EXPECT_GE(writes.load(), 200) << "the writer made too few updates in 20 s";
  EXPECT_EQ(torn, 0) << "over " << reads << " reads";
  EXPECT_TRUE(counts.clean()) << counts.describe();
}

namespace {

// The merge as a reply of several categories means it: updateObjInfo's rule
// applied to each category in order, on a plain list.
std::vector<std::string> mergedInOrder(std::vector<std::pair<std::string, int>> pool,
                                       const std::vector<QzvObjState>& update) {
  for (const QzvObjState& s : update) {
    auto it = std::find_if(pool.begin(), pool.end(), [&](const auto& e) { return e.first == s.m_objName; });
    const bool keeps = !s.m_objMetaData.empty() && s.m_objMetaData.front().m_isValid;
    if (it == pool.end()) {
      pool.emplace_back(s.m_objName, static_cast<int>(s.m_objMetaData.size()));
    } else if (keeps) {
      it->second = static_cast<int>(s.m_objMetaData.size());
    } else {
      pool.erase(it);
    }
  }
  std::vector<std::string> ids;
  for (const auto& [name, n] : pool) {
    for (int i = 0; i < n; ++i) ids.push_back(QzvObjPool::encodeID(name, i));
  }
  return ids;
}

}  // namespace

// A prepared update merges its categories as updateObjInfo would one after the
// other (a name met twice, removed and added again, objects of an invalid first
// one), changes nothing until it is installed, and is installed whole.
TEST(QzvObjPool, APreparedUpdateMergesItsCategoriesInOrderAndChangesNothingUntilInstalled) {
  const std::vector<std::pair<std::string, int>> start = {{"a", 2}, {"b", 1}, {"c", 0}};
  const QzvObjMetaData ok = meta(1, 0, ""), bad = meta(1, 0, "", 0, false);
  const std::vector<std::vector<QzvObjState>> cases = {
      {},
      {state("b", {ok, ok, ok}), state("d", {ok})},
      {state("a", {}), state("a", {ok})},                       // removed, then new at the end
      {state("e", {bad, ok}), state("e", {ok}), state("c", {bad})},  // new whatever its objects; replaced; removed
      {state("b", {}), state("b", {}), state("x", {}), state("x", {bad})},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    QzvObjPool pool;
    for (const auto& [name, n] : start) {
      ASSERT_EQ(pool.updateObjInfo(state(name, std::vector<QzvObjMetaData>(static_cast<std::size_t>(n), ok))), QZV_OK);
    }
    std::vector<std::string> before;
    ASSERT_EQ(pool.getObjectIDList(&before), QZV_OK);
    QzvObjPool::Update update;
    ASSERT_EQ(pool.prepareUpdate(cases[k], &update), QZV_OK) << k;
    std::vector<std::string> prepared;
    update.appendIDList(&prepared);
    const std::vector<std::string> expected = mergedInOrder(start, cases[k]);
    EXPECT_EQ(prepared, expected) << k;
    EXPECT_EQ(update.idNum(), static_cast<int>(expected.size())) << k;
    std::vector<std::string> now;
    ASSERT_EQ(pool.getObjectIDList(&now), QZV_OK);
    EXPECT_EQ(now, before) << k;
    ASSERT_TRUE(pool.install(update)) << k;
    EXPECT_FALSE(update.pending());
    EXPECT_FALSE(pool.install(update)) << k;  // once only
    now.clear();
    ASSERT_EQ(pool.getObjectIDList(&now), QZV_OK);
    EXPECT_EQ(now, expected) << k;
    EXPECT_EQ(pool.getObjectIDNum(), static_cast<int>(expected.size())) << k;
  }
}

// A refused update (an empty name after good ones, more categories than the
// pool holds) and one prepared before another was installed change nothing.
TEST(QzvObjPool, RefusedAndOutdatedUpdatesChangeNothing) {
  QzvObjPool pool;
  ASSERT_EQ(pool.updateObjInfo(state("keep", {meta(1, 0, "")})), QZV_OK);
  QzvObjPool::Update update;
  EXPECT_EQ(pool.prepareUpdate({state("new", {meta(1, 0, "")}), state("", {})}, &update), QZV_FAULT);
  EXPECT_FALSE(update.pending());
  std::vector<QzvObjState> many;
  for (std::size_t i = 0; i < QzvObjPool::k_maxCategories; ++i) many.push_back(state("n" + std::to_string(i), {}));
  EXPECT_EQ(pool.prepareUpdate(many, &update), QZV_FAULT);  // with "keep", one more than the pool holds
  EXPECT_FALSE(update.pending());
  many.pop_back();
  ASSERT_EQ(pool.prepareUpdate(many, &update), QZV_OK);
  EXPECT_EQ(update.categoryNum(), static_cast<int>(QzvObjPool::k_maxCategories));

  QzvObjPool::Update earlier;
  ASSERT_EQ(pool.prepareUpdate({state("other", {meta(2, 0, "")})}, &earlier), QZV_OK);
  ASSERT_TRUE(pool.install(update));
  EXPECT_FALSE(pool.install(earlier));  // made from the version before: it would lose the update
  EXPECT_TRUE(earlier.pending());
  EXPECT_EQ(pool.getObjectCategoryNum(), static_cast<int>(QzvObjPool::k_maxCategories));
  QzvObjState copy;
  bool found = true;
  ASSERT_EQ(pool.copyObjInfo("other", &copy, &found), QZV_OK);
  EXPECT_FALSE(found);
  ASSERT_EQ(pool.copyObjInfo("keep", &copy, &found), QZV_OK);
  EXPECT_TRUE(found);
}

// An update made from a version that has been replaced stays refused when a later
// version comes to lie where its base lay (freed versions' storage is reused):
// installing it would lose the categories of every version since.
TEST(QzvObjPool, AnOutdatedUpdateStaysRefusedWhenALaterVersionReusesItsBasesStorage) {
  QzvObjPool pool;
  ASSERT_EQ(pool.updateObjInfo(state("base", {meta(1, 0, "")})), QZV_OK);
  QzvObjPool::Update stale;
  ASSERT_EQ(pool.prepareUpdate({state("stale", {meta(2, 0, "")})}, &stale), QZV_OK);
  // Each later version replaces the one before, which is freed at once (no reader holds it).
  constexpr int k_versions = 64;
  for (int k = 0; k < k_versions; ++k) {
    {
      QzvObjPool::Update later;
      ASSERT_EQ(pool.prepareUpdate({state("later" + std::to_string(k), {meta(3, 0, "")})}, &later), QZV_OK);
      ASSERT_TRUE(pool.install(later));
    }
    ASSERT_FALSE(pool.install(stale)) << "installed over version " << k + 2;
  }
  EXPECT_TRUE(stale.pending());
  EXPECT_EQ(pool.getObjectCategoryNum(), k_versions + 1);
  QzvObjState copy;
  bool found = true;
  ASSERT_EQ(pool.copyObjInfo("stale", &copy, &found), QZV_OK);
  EXPECT_FALSE(found);
}

// The control thread's part of the largest update is one exchange: no
// allocation, lock, wait, sleep or io, whatever the update holds.
TEST(QzvObjPool, InstallingTheLargestUpdateIsCleanOnTheCycle) {
  QzvObjPool pool;
  ASSERT_EQ(pool.updateObjInfo(state("old", {meta(1, 0, "")})), QZV_OK);
  std::vector<QzvObjState> states;
  for (int i = 0; i < 4096; ++i) {
    QzvObjMetaData m = meta(i, 0, "");
    m.m_kpts.assign(244, Eigen::Vector2d(1, 2));  // a million key points in all
    states.push_back(state("object " + std::to_string(i), {m}));
  }
  QzvObjPool::Update update;
  ASSERT_EQ(pool.prepareUpdate(std::move(states), &update), QZV_OK);
  QzvObjPool::Update clearing;
  bool installed = false;
  test::CycleCounts counts;
  {
    test::CycleGuard guard;
    installed = pool.install(update);
    counts = guard.counts();
  }
  ASSERT_TRUE(installed);
  EXPECT_TRUE(counts.clean()) << counts.describe();
  EXPECT_EQ(pool.getObjectIDNum(), 4097);
  ASSERT_EQ(pool.prepareClear(&clearing), QZV_OK);
  {
    test::CycleGuard guard;
    installed = pool.install(clearing);
    counts = guard.counts();
  }
  ASSERT_TRUE(installed);
  EXPECT_TRUE(counts.clean()) << counts.describe();
  EXPECT_EQ(pool.getObjectCategoryNum(), 0);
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
