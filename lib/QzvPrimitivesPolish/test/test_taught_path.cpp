// Taught path files: the trajectory text format with points "P0", "P1", ...,
// %g numbers of six significant digits, the folder below the configuration
// root, names kept inside it, a file that cannot be written reported (never
// marked written), and reading back through the trajectory pattern reader.
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "PtHeldJobs.h"
#include "PtMotionTestUtil.h"
#include "QzvAllocCounter.h"
#include "QzvTaughtPath.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

TaughtPoint point(double x, double y, double z, const Eigen::Matrix3d& R = Eigen::Matrix3d::Identity()) {
  TaughtPoint p;
  p.pos = Eigen::Vector3d(x, y, z);
  p.rot = R;
  p.force << 0, 10, 0, 0, 0, 0;
  p.velocity = 0.05;
  p.acceleration = 0.1;
  return p;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TaughtPath, FolderIsBelowTheConfigurationRoot) {
  EXPECT_EQ(taughtPathFolder("/cfg/specs/robot/arm"), "/cfg/specs/trajectory/");
  EXPECT_EQ(taughtPathFolder("/cfg/other/"), "/cfg/other/specs/trajectory/");
  // The folder the trajectory readers use (configuration path + "/../../trajectory/") is the same one.
  const std::filesystem::path reader = std::filesystem::path("/cfg/specs/robot/arm/../../trajectory/").lexically_normal();
  EXPECT_EQ(reader.string(), "/cfg/specs/trajectory/");
}

TEST(TaughtPath, TextHoldsScatterPointsWithSixDigitNumbers) {
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.5234567, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  std::vector<TaughtPoint> pts = {point(1.234567, 0.00001, -0.5, R), point(0.1, 0.2, 0.3)};
  std::string text;
  ASSERT_EQ(taughtPathText(pts, &text), QZV_OK);
  EXPECT_NE(text.find("pattern_name: \"P0\""), std::string::npos) << text;
  EXPECT_NE(text.find("pattern_name: \"P1\""), std::string::npos);
  EXPECT_NE(text.find("pattern_type: \"Scatter\""), std::string::npos);
  EXPECT_NE(text.find("X: \"1.23457\""), std::string::npos) << text;
  EXPECT_NE(text.find("Y: \"1e-05\""), std::string::npos);
  EXPECT_NE(text.find("RZ: \"29.9919\""), std::string::npos);  // 0.5234567 rad in degrees
  EXPECT_NE(text.find("CoordType: \"WORLD\""), std::string::npos);
  EXPECT_NE(text.find("CoordRef: \"WORLD_ORIGIN\""), std::string::npos);
  EXPECT_NE(text.find("useQuaternion: true"), std::string::npos);
  EXPECT_NE(text.find("path_profile: \"spline\""), std::string::npos);
  EXPECT_NE(text.find("blend_zone: \"Z0\""), std::string::npos);
  EXPECT_NE(text.find("FY: \"10\""), std::string::npos);
  EXPECT_NE(text.find("velocity: \"0.05\""), std::string::npos);
  // Read back by the pattern reader: position, quaternion orientation, force, speed.
  proto::TrajectoryParams msg;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &msg));
  QzvTrajectoryParam back;
  ASSERT_EQ(back.protoToQzvTrajectory(msg), QZV_OK);
  ASSERT_EQ(back.m_patterns.size(), 2u);
  const auto* p0 = dynamic_cast<const PointPattern*>(back.m_patterns[0].get());
  ASSERT_NE(p0, nullptr);
  EXPECT_NEAR(p0->m_coord.frame.m_pos.x(), 1.23457, 1e-12);
  EXPECT_NEAR((p0->m_coord.frame.m_rot - R).norm(), 0.0, 1e-5);
  EXPECT_EQ(p0->m_pathProfile, PathProfile::spline);
  EXPECT_EQ(p0->m_wrench[1], 10.0);
}

TEST(TaughtPath, RecorderHandsThePointsToTheWriterAndReportsTheOutcome) {
  test::TempDir tmp("taught");
  const std::string folder = tmp.path() + "/specs/trajectory/";
  TaughtPathRecorder rec;
  rec.reset("edge");
  QzvFrame f;
  // Recording allocates nothing (storage reserved at construction).
  {
    test::AllocCounter count;
    for (int i = 0; i < 50; ++i) {
      f.m_pos.x() = 0.001 * i;
      EXPECT_TRUE(rec.add(f, Eigen::Matrix<double, 6, 1>::Zero(), 0.01, 0.02));
    }
    EXPECT_EQ(count.count(), 0u);
  }
  ASSERT_EQ(rec.startWrite(folder), QZV_OK);
  EXPECT_FALSE(rec.add(f, Eigen::Matrix<double, 6, 1>::Zero(), 0.01, 0.02));  // the writer owns the list now
  for (int k = 0; k < 5000 && rec.state() == TaughtPathRecorder::State::writing; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(rec.written());
  const std::string text = readAll(folder + "edge.traj");
  EXPECT_NE(text.find("\"P49\""), std::string::npos);
  EXPECT_EQ(text.find("\"P50\""), std::string::npos);

  // Recording again under the same name replaces the file; a single point gives "P0" only.
  rec.reset("edge");
  EXPECT_TRUE(rec.add(f, Eigen::Matrix<double, 6, 1>::Zero(), 0.01, 0.02));
  ASSERT_EQ(rec.startWrite(folder), QZV_OK);
  for (int k = 0; k < 5000 && rec.state() == TaughtPathRecorder::State::writing; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(rec.written());
  const std::string again = readAll(folder + "edge.traj");
  EXPECT_NE(again.find("\"P0\""), std::string::npos);
  EXPECT_EQ(again.find("\"P1\""), std::string::npos);

  // A folder that cannot take the file: failed, never written.
  std::ofstream(tmp.path() + "/blocker") << "x";
  rec.reset("edge");
  EXPECT_TRUE(rec.add(f, Eigen::Matrix<double, 6, 1>::Zero(), 0.01, 0.02));
  ASSERT_EQ(rec.startWrite(tmp.path() + "/blocker/sub/"), QZV_OK);
  for (int k = 0; k < 5000 && rec.state() == TaughtPathRecorder::State::writing; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(rec.state(), TaughtPathRecorder::State::failed);
}

// A recorder destroyed while its write job still waits for a worker: the job, once it
// runs (and finds its owner gone) or is dropped, frees the writer it holds, never
// storage of the recorder that is gone (AddressSanitizer watches this).
TEST(TaughtPath, ARecorderMayGoWhileItsWriteStillWaits) {
  test::TempDir tmp("taughtgone");
  const std::string folder = tmp.path() + "/specs/trajectory/";
  TaskPool* const pool = Singleton<TaskPool>::instance();
  auto rec = std::make_unique<TaughtPathRecorder>();
  rec->reset("gone");
  EXPECT_TRUE(rec->add(QzvFrame(), Eigen::Matrix<double, 6, 1>::Zero(), 0.01, 0.02));
  {
    pttest::HeldJobs held("writePathToFile");
    ASSERT_EQ(rec->startWrite(folder), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return held.holding() == 1; })) << "the write job never reached a worker";
    rec.reset();
  }
  ASSERT_TRUE(test::waitUntil([&] { return pool->runningJobs() == 0 && pool->queuedJobs() == 0; }))
      << "the write job never ended";
  EXPECT_FALSE(std::filesystem::exists(folder + "gone.traj"));  // its owner was gone: not written
}

TEST(TaughtPath, NamesLeavingTheFolderAreRefused) {
  test::TempDir tmp("taughtname");
  const std::vector<TaughtPoint> pts = {point(0, 0, 0)};
  for (const char* name : {"../escape", "/abs/path", "a/../../b", ""}) {
    EXPECT_EQ(writeTaughtPath(pts, tmp.path() + "/specs/trajectory/", name), QZV_FAULT) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/specs/escape.traj"));
  EXPECT_EQ(writeTaughtPath(pts, tmp.path() + "/specs/trajectory/", "ok"), QZV_OK);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/specs/trajectory/ok.traj"));
}

}  // namespace
}  // namespace qzv
