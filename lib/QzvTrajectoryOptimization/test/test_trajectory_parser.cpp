#include "TrajectoryParser.h"
#include "HostileQuaternions.h"
#include "StartupLogCapture.h"
#include "QzvTempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace qzv;

namespace {
class TrajectoryParserTest : public ::testing::Test {
protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string p = m_dir + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  qzv::test::TempDir tmp{"trajparser"};
  const std::string m_dir = tmp.path();
};
}  // namespace

TEST_F(TrajectoryParserTest, ReadsEveryKind) {
  TrajectoryParser p;
  // Kind 1: comments, a space-indented line skipped, a tab-indented line read, text ends a row.
  ASSERT_EQ(p.parseFile(write("c.txt", "# joints\n0.1 0.2 0.3\n\n 9 9 9\n\t1 2 3\n0.1 0.2 word 0.3\n"), JOINTCONFIGS),
            QZV_OK);
  ASSERT_EQ(p.m_goalJntPos.size(), 3u);
  EXPECT_EQ(p.m_goalJntPos[1], Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(p.m_goalJntPos[2], Eigen::Vector2d(0.1, 0.2));
  std::vector<Eigen::VectorXd> configs;
  ASSERT_EQ(p.getConfigurations(configs), QZV_OK);
  ASSERT_EQ(p.getConfigurations(configs), QZV_OK);
  EXPECT_EQ(configs.size(), 6u);  // getters append

  // Kind 2: time then joints.
  ASSERT_EQ(p.parseFile(write("p.txt", "0.0 1 2 3 4 5 6 7\n0.5 1 2 3 4 5 6 8\n"), JOINTPATH), QZV_OK);
  EXPECT_EQ(p.m_times, (std::vector<double>{0.0, 0.5}));
  EXPECT_EQ(p.m_goalJntPos[1].size(), 7);
  EXPECT_EQ(p.m_goalJntPos[1][6], 8.0);
  std::vector<double> times;
  configs.clear();
  ASSERT_EQ(p.getPath(configs, times), QZV_OK);
  EXPECT_EQ(configs.size(), 2u);

  // Kinds 3 and 4: poses, scalar-first quaternion.
  ASSERT_EQ(p.parseFile(write("cc.txt", "1 2 3 0 0 0 1 99\n"), CARTCONFIGS), QZV_OK);
  ASSERT_EQ(p.m_goalPoses.size(), 1u);
  EXPECT_EQ(p.m_goalPoses[0].m_pos, Eigen::Vector3d(1, 2, 3));
  EXPECT_LT((p.m_goalPoses[0].m_rot - Eigen::Vector3d(-1, -1, 1).asDiagonal().toDenseMatrix()).norm(), 1e-12);
  ASSERT_EQ(p.parseFile(write("cp.txt", "0.25 1 2 3 1 0 0 0\n"), CARTPATH), QZV_OK);
  EXPECT_EQ(p.m_times, std::vector<double>{0.25});
  EXPECT_LT((p.m_goalPoses[0].m_rot - Eigen::Matrix3d::Identity()).norm(), 1e-12);

  // Kind 5: rows before the first marker dropped.
  ASSERT_EQ(p.parseFile(write("a.mj", "1 1\n<position>\n0 1\n2 3\n<velocity>\n4 5\n6 7\n<acceleration>\n8 9\n1 0\n"),
                        MOVEJOINTSPACE),
            QZV_OK);
  EXPECT_EQ(p.m_goalJntPos.size(), 2u);
  EXPECT_EQ(p.m_maxJntVel[1], Eigen::Vector2d(6, 7));
  EXPECT_EQ(p.m_maxJntAccel[0], Eigen::Vector2d(8, 9));

  // Kind 6: pose and wrench.
  ASSERT_EQ(p.parseFile(write("h.txt", "1 2 3 1 0 0 0 10 11 12 13 14 15\n"), HYBRIDPATH), QZV_OK);
  std::vector<QzvFrame> poses;
  std::vector<Vector6d> wrenches;
  ASSERT_EQ(p.getHybridPath(poses, wrenches), QZV_OK);
  EXPECT_EQ(wrenches[0][5], 15.0);
}

TEST_F(TrajectoryParserTest, FailuresAndMessages) {
  const std::string missing = m_dir + "/does-not-exist.txt";
  const std::string comments = write("comments.txt", "# only\n# comments\n");
  struct Case {
    std::string path;
    unsigned kind;
    const char* message;
  };
  const Case cases[] = {
      {comments, JOINTCONFIGS, "file must have at least 1 configuration."},
      {comments, HYBRIDPATH, "file must have at least 1 cartesian configuration."},
      {comments, 9, "unknown trajectory file type 9"},
      {write("m.mj", "<position>\n1\n2\n3\n<velocity>\n1\n2\n3\n<acceleration>\n1\n2\n"), MOVEJOINTSPACE,
       "the size of position (3), velocity (3) and acceleration (2) in .mj file are different, all the sizes "
       "should be the same"},
      {write("short.txt", "1 2 3 1 0 0\n"), CARTCONFIGS, "a pose row needs 7 values, found 6"},
      {write("h12.txt", "1 2 3 1 0 0 0 10 11 12 13 14\n"), HYBRIDPATH, "exactly 13 values, found 12"},
      {write("notime.txt", "word\n"), JOINTPATH, "a joint path row needs a time stamp"},
  };
  for (const Case& c : cases) {
    TrajectoryParser p;
    LogCapture log;
    EXPECT_EQ(p.parseFile(c.path, c.kind), QZV_FAULT) << c.message;
    EXPECT_TRUE(log.contains(c.message)) << c.message << " / " << log.text();
  }
  // A file that cannot be opened is reported once, without a second, misleading message.
  for (unsigned kind = JOINTCONFIGS; kind <= HYBRIDPATH; ++kind) {
    TrajectoryParser p;
    LogCapture log;
    EXPECT_EQ(p.parseFile(missing, kind), QZV_FAULT) << kind;
    EXPECT_TRUE(log.contains("cannot open trajectory file " + missing)) << log.text();
    EXPECT_FALSE(log.contains("file must have")) << log.text();
  }
  // Rows beyond the row width are refused (a row carries at most the limit of values).
  {
    std::string wide;
    for (std::size_t i = 0; i <= k_maxTrajectoryRowValues; ++i) wide += "1 ";
    TrajectoryParser p;
    LogCapture log;
    EXPECT_EQ(p.parseFile(write("wide.txt", wide + "\n"), JOINTCONFIGS), QZV_FAULT);
    EXPECT_TRUE(log.contains("more than 256 values in a row")) << log.text();
    wide.resize(wide.size() - 2);
    EXPECT_EQ(p.parseFile(write("wide2.txt", wide + "\n"), JOINTCONFIGS), QZV_OK);
    EXPECT_EQ(p.m_goalJntPos.at(0).size(), static_cast<Eigen::Index>(k_maxTrajectoryRowValues));
  }
  // Two parses do not accumulate.
  TrajectoryParser p;
  const std::string f = write("two.txt", "1 2\n3 4\n");
  ASSERT_EQ(p.parseFile(f, JOINTCONFIGS), QZV_OK);
  ASSERT_EQ(p.parseFile(f, JOINTCONFIGS), QZV_OK);
  EXPECT_EQ(p.m_goalJntPos.size(), 2u);
}

TEST_F(TrajectoryParserTest, GettersRefuseInsteadOfAborting) {
  TrajectoryParser p;
  ASSERT_EQ(p.parseFile(write("c.txt", "1 2 3\n"), JOINTCONFIGS), QZV_OK);
  LogCapture log;
  std::vector<QzvFrame> poses;
  std::vector<Vector6d> wrenches;
  EXPECT_EQ(p.getHybridPath(poses, wrenches), QZV_FAULT);  // wrong kind
  std::vector<Eigen::VectorXd> configs;
  std::vector<double> times;
  EXPECT_EQ(p.getPath(configs, times), QZV_FAULT);  // configurations without times
  EXPECT_TRUE(configs.empty());
  ASSERT_EQ(p.parseFile(write("cp.txt", "0 1 2 3 1 0 0 0\n"), CARTPATH), QZV_OK);
  times.push_back(1.0);  // caller's lists out of step
  EXPECT_EQ(p.getCartPath(poses, times), QZV_FAULT);
  EXPECT_TRUE(poses.empty());
  EXPECT_TRUE(log.contains("goalPoses.size() == time.size()"));
}

// Every pose row's quaternion (configurations, timed paths, hybrid paths) is
// checked as the file holds it: each hostile one refuses the file naming its
// line, and no row of it stays; a unit or nearly unit one is taken normalised.
TEST_F(TrajectoryParserTest, PoseQuaternionsAreCheckedAsTheFileHoldsThem) {
  struct Kind {
    unsigned kind;
    std::string (*row)(const std::string& q);
  };
  const Kind kinds[] = {
      {CARTCONFIGS, [](const std::string& q) { return "0.1 0.2 0.3 " + q; }},
      {CARTPATH, [](const std::string& q) { return "0.5 0.1 0.2 0.3 " + q; }},
      {HYBRIDPATH, [](const std::string& q) { return "0.1 0.2 0.3 " + q + " 1 2 3 4 5 6"; }},
  };
  for (const Kind& k : kinds) {
    for (const qzv::test::QuatCase& c : qzv::test::k_hostileQuaternions) {
      const std::string f = write("q.txt", k.row("1 0 0 0") + "\n" + k.row(qzv::test::quatText(c)) + "\n");
      TrajectoryParser p;
      LogCapture log;
      EXPECT_EQ(p.parseFile(f, k.kind), QZV_FAULT) << k.kind << ": " << c.name;
      // "nan" and "inf" do not read as numbers: their row is refused as too short.
      EXPECT_TRUE(log.contains("q.txt line 2: the orientation (") ||
                  (!std::isfinite(c.w + c.x + c.y + c.z) && log.contains("q.txt line 2: a")))
          << k.kind << ": " << c.name << "\n" << log.text();
      EXPECT_TRUE(p.m_goalPoses.empty() && p.m_times.empty() && p.m_goalWrench.empty()) << k.kind << ": " << c.name;
      std::vector<QzvFrame> poses;
      EXPECT_EQ(p.getCartConfigs(poses), QZV_OK);
      EXPECT_TRUE(poses.empty()) << k.kind << ": " << c.name;
    }
    for (const qzv::test::QuatCase& c : qzv::test::k_acceptedQuaternions) {
      TrajectoryParser p;
      ASSERT_EQ(p.parseFile(write("q.txt", k.row(qzv::test::quatText(c)) + "\n"), k.kind), QZV_OK) << c.name;
      ASSERT_EQ(p.m_goalPoses.size(), 1u);
      EXPECT_TRUE(qzv::test::storedRotationOf(p.m_goalPoses[0].m_rot, c)) << k.kind;
      EXPECT_EQ(p.m_goalPoses[0].m_pos, Eigen::Vector3d(0.1, 0.2, 0.3));
    }
  }
}
