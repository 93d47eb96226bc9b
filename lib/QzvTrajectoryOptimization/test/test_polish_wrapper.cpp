#include "PolishWrapper.h"
#include "StartupLogCapture.h"

#include <gtest/gtest.h>

using namespace qzv;

namespace {
QzvFrame frame(double x, double y, double z, double yaw = 0.0) {
  return QzvFrame(Eigen::Vector3d(x, y, z), Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix());
}

// A wrapper with n waypoints of the given types; value lists numbered so
// that their origin can be traced.
PolishWrapper make(const std::vector<QzvFrame>& wp, const std::vector<PathProfile>& types) {
  PolishWrapper w;
  w.m_waypoints = wp;
  w.m_pointTypes = types;
  for (std::size_t i = 0; i < wp.size(); ++i) {
    w.m_zoneRadii.push_back(0.01 * (i + 1));
    w.m_wrenches.push_back(Vector6d::Constant(100.0 + i));
  }
  for (std::size_t i = 0; i <= wp.size(); ++i) {
    w.m_velocities.push_back(10.0 + i);
    w.m_accelerations.push_back(20.0 + i);
  }
  return w;
}
const PathProfile L = PathProfile::line, S = PathProfile::spline, A = PathProfile::arc;
}  // namespace

TEST(PolishWrapper, LineAndArcWaypointsPassThrough) {
  PolishWrapper w = make({frame(0, 0, 0), frame(1, 0, 0), frame(1, 1, 0)}, {L, A, L});
  const auto original = w.m_waypoints;
  ASSERT_EQ(w.configureWaypoints(), QZV_OK);
  ASSERT_EQ(w.m_waypoints.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w.m_waypoints[i].m_pos, original[i].m_pos);
  EXPECT_EQ(w.m_zoneRadii, (std::vector<double>{0.02, 0.03, 0.03}));
  EXPECT_EQ(w.m_velocities, (std::vector<double>{11, 12, 13}));
  EXPECT_EQ(w.m_accelerations, (std::vector<double>{21, 22, 23}));
  EXPECT_EQ(w.m_wrenches[2][0], 102.0);
}

TEST(PolishWrapper, SampleSpacingFollowsTheSplineTime) {
  struct Case {
    double length, step;
  };
  const Case cases[] = {{0.05, 0.0025}, {1.0, 0.005}};
  for (const Case& c : cases) {
    PolishWrapper w = make({frame(0, 0, 0, 0.3), frame(c.length, 0, 0, 0.3)}, {S, S});
    ASSERT_EQ(w.configureWaypoints(), QZV_OK);
    const std::size_t expected = static_cast<std::size_t>(std::llround(c.length / c.step)) + 1;
    EXPECT_NEAR(static_cast<double>(w.m_waypoints.size()), static_cast<double>(expected), 1.0) << c.length;
    EXPECT_EQ(w.m_waypoints.size(), w.m_velocities.size());
    EXPECT_EQ(w.m_waypoints.size(), w.m_zoneRadii.size());
    for (std::size_t i = 1; i < w.m_waypoints.size(); ++i) {
      EXPECT_LE((w.m_waypoints[i].m_pos - w.m_waypoints[i - 1].m_pos).norm(), c.step + 1e-9);
      // Equal orientations: every sample carries it.
      EXPECT_LT((w.m_waypoints[i].m_rot - w.m_waypoints[0].m_rot).norm(), 1e-12);
    }
    EXPECT_EQ(w.m_waypoints.back().m_pos, Eigen::Vector3d(c.length, 0, 0));
    EXPECT_EQ(w.m_velocities.back(), 12.0);  // the last entry of the input list
  }
}

TEST(PolishWrapper, TransitionPosesOnlyFromTheThirdWaypoint) {
  // Spline point at index 1 between lines: no transitions, a run of one pose.
  PolishWrapper early = make({frame(0, 0, 0), frame(1, 0, 0), frame(1, 1, 0)}, {L, S, L});
  ASSERT_EQ(early.configureWaypoints(), QZV_OK);
  EXPECT_EQ(early.m_waypoints.size(), 3u);
  // Spline point at index 2 between lines: the run is the point, its end
  // transition and its start transition, sampled; the run ends at the start
  // transition a thousandth of the incoming segment beyond the point.
  PolishWrapper late = make({frame(0, 0, 0), frame(1, 0, 0), frame(1, 1, 0), frame(1, 2, 0)}, {L, L, S, L});
  ASSERT_EQ(late.configureWaypoints(), QZV_OK);
  const auto& out = late.m_waypoints;
  ASSERT_GT(out.size(), 5u);
  EXPECT_EQ(out[2].m_pos, Eigen::Vector3d(1, 1, 0));  // first sample: the point itself
  EXPECT_LT((out[out.size() - 2].m_pos - Eigen::Vector3d(1, 1.001, 0)).norm(), 1e-12);
  EXPECT_EQ(out.back().m_pos, Eigen::Vector3d(1, 2, 0));
  // The run's values are the spline point's.
  EXPECT_EQ(late.m_wrenches[3][0], 102.0);
  EXPECT_EQ(late.m_velocities[3], 13.0);
}

TEST(PolishWrapper, OrientationInterpolatedBetweenRunWaypointsAndBeforeTheFirstParameter) {
  // The run's spline overshoots below its first orientation parameter near
  // the start (a long straight chord followed by a turn in place).
  PolishWrapper w = make({frame(0, 0, 0, 0.0), frame(1, 0, 0, 0.0), frame(1.01, 0, 0, 1.2)}, {S, S, S});
  ASSERT_EQ(w.configureWaypoints(), QZV_OK);
  ASSERT_GT(w.m_waypoints.size(), 10u);
  for (const QzvFrame& f : w.m_waypoints) {
    ASSERT_TRUE(f.m_rot.allFinite());
    EXPECT_NEAR(f.m_rot.determinant(), 1.0, 1e-6);
  }
  EXPECT_LT((w.m_waypoints.front().m_rot - Eigen::Matrix3d::Identity()).norm(), 1e-9);
  EXPECT_LT((w.m_waypoints.back().m_rot - frame(0, 0, 0, 1.2).m_rot).norm(), 1e-9);
}

TEST(PolishWrapper, RefusesEmptyAndShortLists) {
  LogCapture log;
  PolishWrapper empty;
  EXPECT_EQ(empty.configureWaypoints(), QZV_FAULT);
  PolishWrapper shortVel = make({frame(0, 0, 0), frame(1, 0, 0)}, {L, L});
  shortVel.m_velocities.pop_back();
  const auto before = shortVel.m_waypoints.size();
  EXPECT_EQ(shortVel.configureWaypoints(), QZV_FAULT);
  EXPECT_EQ(shortVel.m_waypoints.size(), before);
  EXPECT_TRUE(log.contains("polishing lists too short"));
  EXPECT_EQ(empty.createSmoothTransition(frame(0, 0, 0), frame(1, 0, 0, 0.5), 1.001).m_pos,
            Eigen::Vector3d(1.001, 0, 0));
}
