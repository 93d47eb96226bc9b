/*
 * Checks two layers of pattern generation: the geometric generators, which turn three poses and a
 * pitch into a waypoint list, and the loader, which turns a protobuf text message into patterns
 * and one flat list of points. The generator tests call PatternCreater directly and compare point
 * counts and positions with hand-computed values. The loader tests build message text, parse it
 * and feed it to protoToQzvTrajectory, so they also cover the checks made on the finished list,
 * such as spacing, path profiles and total size. Refusals are checked by return code and, for
 * hostile input, by the logged message too, which shows which check stopped the load.
 */
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include <cmath>
#include <functional>

#include "HostileQuaternions.h"
#include "PatternCreater.h"
#include "QzvTrajectoryParam.h"
#include "StartupLogCapture.h"

using namespace qzv;

namespace {
// Sets the position only; the rotation stays as QzvFrame constructs it, so a test that depends on
// orientation has to set it, as RasterScans does for its first pose.
QzvFrame at(double x, double y, double z) {
  QzvFrame f;
  f.m_pos << x, y, z;
  return f;
}

// Uses EXPECT because ASSERT needs a function returning void. Text that does not parse therefore
// marks the test as failed but still returns a message, and the caller's later failures may only
// be a consequence of that.
proto::TrajectoryParams parse(const std::string& text) {
  proto::TrajectoryParams msg;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &msg)) << text;
  return msg;
}
}  // namespace

TEST(PatternCreater, RasterScans) {
  PatternCreater c;
  std::vector<QzvFrame> w;
  QzvFrame f1 = at(0, 0, 0);
  f1.setUserEulerAngleZYX(30, 0, 10);
  // With the flag set, the scan lines run along the first side and advance along the second: 0.05
  // / 0.01 gives 5 advances, so 6 lines with two ends each, 12 waypoints.
  ASSERT_EQ(c.createScanningPattern(f1, at(0.1, 0, 0), at(0.1, 0.05, 0), 0.01, &w, true), QZV_OK);
  ASSERT_EQ(w.size(), 12u);
  for (std::size_t i = 0; i < w.size(); ++i) {
    // The x values go 0, 0.1, 0.1, 0, 0, 0.1 and so on, because each line starts on the side where
    // the previous one ended. For example i = 2 gives (3 / 2) % 2 = 1, so x = 0.1.
    const double x = ((i + 1) / 2) % 2 == 1 ? 0.1 : 0.0;
    EXPECT_NEAR(w[i].m_pos.x(), x, 1e-12) << i;
    // i / 2 is an integer division, so both ends of a line share one y: i = 4 and i = 5 both give
    // 0.02.
    EXPECT_NEAR(w[i].m_pos.y(), 0.01 * (i / 2), 1e-12) << i;
    EXPECT_TRUE(w[i].m_rot.isApprox(f1.m_rot)) << "every waypoint keeps the first pose's orientation";
  }
  // With the flag clear, the lines run along the second side and advance along the first: 0.1 /
  // 0.01 gives 10 advances, so 11 lines and 22 waypoints. The first line then ends at y = 0.05.
  ASSERT_EQ(c.createScanningPattern(f1, at(0.1, 0, 0), at(0.1, 0.05, 0), 0.01, &w, false), QZV_OK);
  EXPECT_EQ(w.size(), 22u);
  EXPECT_NEAR(w[1].m_pos.y(), 0.05, 1e-12);
  // A 30-degree corner: lines pitch apart need an advance of 0.02 along the side.
  const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
  ASSERT_EQ(c.createScanningPattern(at(0, 0, 0), at(0.1, 0, 0), at(0.1 + 0.1 * c30, 0.1 * s30, 0), 0.01, &w, true),
            QZV_OK);
  // From w[1] to w[2] the path moves along the slanted side, from one line to the next. The move
  // is 0.01 / sin(30 degrees) = 0.02 long, while its y part, the distance between the lines, stays
  // at the pitch of 0.01.
  EXPECT_NEAR((w[2].m_pos - w[1].m_pos).norm(), 0.02, 1e-12);
  EXPECT_NEAR(w[2].m_pos.y() - w[1].m_pos.y(), 0.01, 1e-12);
  const double c5 = std::cos(5 * M_PI / 180), s5 = std::sin(5 * M_PI / 180);
  std::vector<QzvFrame> keep = w;
  // The third pose is a full metre from the second, which puts it about 0.087 off the first side,
  // well over the pitch. It is the 5-degree corner that gets the scan refused, not a short side.
  EXPECT_EQ(c.createScanningPattern(at(0, 0, 0), at(0.1, 0, 0), at(0.1 + c5, s5, 0), 0.01, &w, true), QZV_FAULT);
  EXPECT_EQ(w.size(), keep.size()) << "a refused call leaves the list alone";
  // Here the corner is a right angle, so the pitch of 0.0005 is what is refused. The next call has
  // valid geometry and fails on the null list alone.
  EXPECT_EQ(c.createScanningPattern(at(0, 0, 0), at(0.1, 0, 0), at(0.1, 0.1, 0), 0.0005, &w, true), QZV_FAULT);
  EXPECT_EQ(c.createScanningPattern(at(0, 0, 0), at(0.1, 0, 0), at(0.1, 0.1, 0), 0.01, nullptr, true), QZV_FAULT);
}

TEST(PatternCreater, TriangleWaveAndLocalFrame) {
  PatternCreater c;
  std::vector<QzvFrame> w;
  // The wave is sampled four times per pitch: zero, peak, zero, trough. 0.1 / 0.02 gives 5
  // periods, so 5 * 4 + 1 = 21 waypoints, with the first peak at index 1 and the first trough at
  // index 3.
  ASSERT_EQ(c.createTriAnglePattern(at(0, 0, 0), at(0.1, 0, 0), at(0, 0.1, 0), 0.02, 0.005, &w), QZV_OK);
  ASSERT_EQ(w.size(), 21u);
  EXPECT_TRUE(w.back().m_pos.isApprox(Eigen::Vector3d(0.1, 0, 0), 1e-12));
  EXPECT_NEAR(w[1].m_pos.y(), 0.005, 1e-12);
  EXPECT_NEAR(w[3].m_pos.y(), -0.005, 1e-12);
  // A side shorter than one pitch holds no whole period, so a single waypoint comes back with
  // QZV_OK. Callers cannot take success to mean that there is a path to follow.
  ASSERT_EQ(c.createTriAnglePattern(at(0, 0, 0), at(0.01, 0, 0), at(0, 0.1, 0), 0.02, 0.005, &w), QZV_OK);
  EXPECT_EQ(w.size(), 1u);
  EXPECT_EQ(c.createTriAnglePattern(at(0, 0, 0), at(0.1, 0, 0), at(0, 0.1, 0), 0.0001, 0.005, &w), QZV_FAULT);
  EXPECT_EQ(c.createTriAnglePattern(at(0, 0, 0), at(0.1, 0, 0), at(0, 0.1, 0), 0.02, 0.0, &w), QZV_FAULT);
  Eigen::Vector3d x, y, z;
  // Collinear points are not an error here: the call succeeds and returns zero vectors for y and
  // z. A caller that needs a plane has to test for that itself.
  ASSERT_EQ(c.computeLocalCoordinate({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, &x, &y, &z), QZV_OK);
  EXPECT_TRUE(y.isZero());
  EXPECT_TRUE(z.isZero());
  // The two refusals cover a second and then a third point only 0.0005 from the first, too close
  // to give a direction.
  EXPECT_EQ(c.computeLocalCoordinate({0, 0, 0}, {0.0005, 0, 0}, {0, 1, 0}, &x, &y, &z), QZV_FAULT);
  EXPECT_EQ(c.computeLocalCoordinate({0, 0, 0}, {1, 0, 0}, {0, 0.0005, 0}, &x, &y, &z), QZV_FAULT);
}

TEST(PatternCreater, SpiralsEndOnTheThirdPose) {
  PatternCreater c;
  std::vector<QzvFrame> w;
  // The ends lie 0.05 from the start, which is 5 turns at a pitch of 0.01. Together with the
  // second poses they give plane normals along +z, -z and -y, so a generator that assumed the xy
  // plane or one sign of the normal would fail.
  const QzvFrame ends[] = {at(0.03, 0.04, 0), at(0.03, -0.04, 0), at(0.03, 0, 0.04)};
  const QzvFrame seconds[] = {at(1, 0, 0), at(1, 0, 0), at(1, 0, 0)};
  for (bool cw : {true, false}) {
    for (int k = 0; k < 3; ++k) {
      // The third pose sets the radius and the end point. The second pose, a metre away, only
      // helps to span the plane.
      ASSERT_EQ(c.createSpiralPattern(at(0, 0, 0), seconds[k], ends[k], 0.01, 0.08726646259971647, &w, cw), QZV_OK);
      EXPECT_TRUE(w.front().m_pos.isZero());
      EXPECT_TRUE(w.back().m_pos.isApprox(ends[k].m_pos, 1e-12)) << k << " cw " << cw;
      const Eigen::Vector3d n = seconds[k].m_pos.cross(ends[k].m_pos).normalized();
      for (const auto& f : w) EXPECT_NEAR(f.m_pos.dot(n), 0.0, 1e-12) << "in the plane of the poses";
    }
  }
  ASSERT_EQ(c.createSpiralPattern(at(0, 0, 0), at(1, 0, 0), at(0.0503, 0, 0.0), 0.01, 0.08726646259971647, &w, true),
            QZV_FAULT)
      << "collinear poses span no plane";
  // The radius is deliberately not a whole number of turns: 0.0503 / 0.01 = 5.03 turns, and at 72
  // steps per turn that is 362.16 steps. The start, 362 whole steps and the exact end pose make
  // 364 waypoints.
  ASSERT_EQ(c.createSpiralPattern(at(0, 0, 0), at(1, 0, 0), at(0, 0.0503, 0), 0.01, 0.08726646259971647, &w, true),
            QZV_OK);
  EXPECT_EQ(w.size(), 364u);
  // Counter-clockwise about the plane normal when the flag is clear.
  ASSERT_EQ(c.createSpiralPattern(at(0, 0, 0), at(1, 0, 0), at(0, 0.0503, 0), 0.01, 0.08726646259971647, &w, false),
            QZV_OK);
  // w[0] is the centre and its cross product would be zero, so the turning direction is read from
  // the next two points. The plane normal is +z here, so a positive z means counter-clockwise.
  EXPECT_GT(w[1].m_pos.cross(w[2].m_pos).z(), 0.0);
  // Each of the last three calls breaks one limit: an angle step of half a degree, a third pose
  // only 0.0005 from the first, and a pitch of 0.0001.
  EXPECT_EQ(c.createSpiralPattern(at(0, 0, 0), at(1, 0, 0), at(0, 0.05, 0), 0.01, 0.5 * M_PI / 180, &w, true),
            QZV_FAULT);
  EXPECT_EQ(c.createSpiralPattern(at(0, 0, 0), at(1, 0, 0), at(0, 0.0005, 0), 0.01, 0.1, &w, true), QZV_FAULT);
  EXPECT_EQ(c.createSpiralPattern(at(0, 0, 0), at(1, 0, 0), at(0, 0.05, 0), 0.0001, 0.1, &w, true), QZV_FAULT);
}

TEST(TrajectoryPatternFile, NumberTexts) {
  // Numbers are written with six significant digits, so writing a trajectory and reading it back
  // loses precision. The round-trip test below chooses its tolerances accordingly.
  EXPECT_EQ(QzvTrajectoryParam::toString(0.7654321), "0.765432");
  EXPECT_EQ(QzvTrajectoryParam::toString(2.5), "2.5");
  EXPECT_EQ(QzvTrajectoryParam::toString(0.00001), "1e-05");
  EXPECT_EQ(QzvTrajectoryParam::toString(1234567.0), "1.23457e+06");
  // Reading skips leading blanks and stops at the first character that does not belong to the
  // number. Text that starts with no number, such as "x1", gives 0 rather than an error, so a
  // typing mistake in a file is not noticed at this level.
  EXPECT_EQ(QzvTrajectoryParam::fromString("  3.5abc"), 3.5);
  EXPECT_EQ(QzvTrajectoryParam::fromString(""), 0.0);
  EXPECT_EQ(QzvTrajectoryParam::fromString("x1"), 0.0);
}

TEST(TrajectoryPatternFile, ScatterDefaultsAndRoundTrip) {
  QzvTrajectoryParam t;
  // Only the type and the path profile are given. The missing position, force, velocity and zone
  // must come out as neutral values rather than make the load fail.
  ASSERT_EQ(t.protoToQzvTrajectory(parse(R"(pattern_params { pattern_type: "Scatter" point_params { path_profile: "line" } })")),
            QZV_OK);
  ASSERT_EQ(t.m_points.size(), 1u);
  const PointPattern& p = *t.m_points[0];
  EXPECT_TRUE(p.m_coord.frame.m_pos.isZero());
  EXPECT_TRUE(p.m_coord.frame.m_rot.isIdentity());
  EXPECT_TRUE(p.m_wrench.isZero());
  EXPECT_EQ(p.m_velocity, 0.0);
  EXPECT_EQ(p.m_acceleration, 0.0);
  EXPECT_EQ(p.m_blendZone, "");
  EXPECT_EQ(p.m_coord.coordType, CoordinateType::UNKNOWN);
  EXPECT_EQ(p.m_coord.coordRef, "");

  // The first pattern fills nearly every field and its X has seven digits, to show the rounding.
  // Both points use the spline profile because verifyPathProfile can refuse a lone spline point
  // next to another profile.
  const auto msg = parse(R"(
    pattern_params { pattern_name: "p1" pattern_type: "Scatter" point_params {
      position_params { X: "0.1234567" Y: "0.2" Z: "0.3" RX: "10" RY: "20" RZ: "30" CoordType: "WORK" CoordRef: "table" }
      force_params { FX: "1" FZ: "-2.5" } path_profile: "spline" blend_zone: "Z5" velocity: "0.25" acceleration: "2" } }
    pattern_params { pattern_name: "p2" pattern_type: "Scatter" point_params {
      position_params { X: "0.5" } path_profile: "spline" } })");
  QzvTrajectoryParam a;
  ASSERT_EQ(a.protoToQzvTrajectory(msg), QZV_OK);
  // Runs the round trip for both values of the flag; the rotation read back must agree either way,
  // within 1e-5 because its numbers went through six-digit text.
  for (bool quat : {false, true}) {
    proto::TrajectoryParams out;
    ASSERT_EQ(a.qzvTrajectoryToProto(&out, quat), QZV_OK);
    QzvTrajectoryParam b;
    ASSERT_EQ(b.protoToQzvTrajectory(out), QZV_OK);
    ASSERT_EQ(b.m_points.size(), 2u);
    const PointPattern &x = *a.m_points[0], &y = *b.m_points[0];
    EXPECT_NEAR(y.m_coord.frame.m_pos.x(), 0.123457, 1e-12) << "six significant digits";
    EXPECT_TRUE(y.m_coord.frame.m_rot.isApprox(x.m_coord.frame.m_rot, 1e-5));
    EXPECT_EQ(y.m_coord.coordType, CoordinateType::WORK);
    EXPECT_EQ(y.m_coord.coordRef, "table");
    // Exact equality is fair here because 1 and -2.5 survive the six-digit text unchanged.
    EXPECT_EQ(y.m_wrench, x.m_wrench);
    EXPECT_EQ(y.m_pathProfile, PathProfile::spline);
    EXPECT_EQ(y.m_blendZone, "Z5");
    EXPECT_EQ(y.m_velocity, 0.25);
    EXPECT_EQ(b.m_patterns[1]->m_name, "p2");
  }
  EXPECT_EQ(a.qzvTrajectoryToProto(nullptr, false), QZV_FAULT);
}

TEST(TrajectoryPatternFile, PatternKindsAndChecks) {
  // The third corner carries a CoordType that the others lack. It is written back further down as
  // WORLD with WORLD_ORIGIN, so the type read from the file does not survive for this corner.
  const std::string corners =
      R"(firstCoord { X: "0" } secondCoord { X: "0.1" } thirdCoord { X: "0.1" Y: "0.05" CoordType: "USER" })";
  QzvTrajectoryParam t;
  ASSERT_EQ(t.protoToQzvTrajectory(parse(
                "pattern_params { pattern_type: \"Rectangular\" rect_pattern { pitch: 0.01 velocity: 0.02 blend: \"Z1\" "
                "force_params { FZ: \"5\" } " + corners + " } }"
                "pattern_params { pattern_type: \"Arc\" arc_pattern { velocity: 0.1 acceleration: 1 blend: \"Z0\" "
                "force { FX: \"1\" } firstCoord { X: \"0.2\" Y: \"0.1\" } secondCoord { X: \"0.3\" } } }"
                "pattern_params { pattern_type: \"Triangle\" triangle_pattern { pitch: 0.02 velocity: 0.1 force: 3 "
                "amplitude: 0.005 firstCoord { X: \"0.3\" Y: \"0.1\" } secondCoord { X: \"0.4\" Y: \"0.1\" } "
                "thirdCoord { X: \"0.3\" Y: \"0.2\" } } }")),
            QZV_OK);
  ASSERT_EQ(t.m_patterns.size(), 3u);
  // The points of the patterns are appended to one list in file order: 12 from the 0.1 by 0.05
  // scan, 2 poses of the arc, and 21 from the triangle wave (5 periods of 4 samples plus the end).
  // The arc therefore sits at indices 12 and 13.
  EXPECT_EQ(t.m_points.size(), 12u + 2u + 21u);
  EXPECT_EQ(t.m_points[0]->m_kind, PatternParam::Rectangular);
  EXPECT_EQ(t.m_points[0]->m_coord.coordRef, "WORLD_ORIGIN");
  EXPECT_EQ(t.m_points[0]->m_wrench[2], 5.0);
  EXPECT_EQ(t.m_points[12]->m_pathProfile, PathProfile::arc);
  EXPECT_EQ(t.m_points[13]->m_pathProfile, PathProfile::arc);
  // The triangle pattern has a single force number, and it fills all the wrench components,
  // whereas the rectangular pattern sets them one by one.
  EXPECT_TRUE(t.m_points.back()->m_wrench.isConstant(3.0));

  proto::TrajectoryParams out;
  ASSERT_EQ(t.qzvTrajectoryToProto(&out, false), QZV_OK);
  EXPECT_EQ(out.pattern_params(0).rect_pattern().thirdcoord().coordtype(), "WORLD");
  EXPECT_EQ(out.pattern_params(0).rect_pattern().thirdcoord().coordref(), "WORLD_ORIGIN");
  EXPECT_EQ(out.pattern_params(0).rect_pattern().force_params().fz(), "5");

  QzvTrajectoryParam e;
  // A message without patterns is valid and gives an empty trajectory; an unknown pattern type is
  // refused.
  EXPECT_EQ(e.protoToQzvTrajectory(proto::TrajectoryParams()), QZV_OK);
  EXPECT_TRUE(e.m_patterns.empty());
  EXPECT_EQ(e.protoToQzvTrajectory(parse(R"(pattern_params { pattern_type: "Circle" })")), QZV_FAULT);
  QzvTrajectoryParam z;
  EXPECT_EQ(z.protoToQzvTrajectory(parse(R"(pattern_params { pattern_type: "Spiral" rect_pattern { pitch: 1 velocity: 1
      blend: "" force_params {} firstCoord {} secondCoord {} thirdCoord {} } })")),
            QZV_FAULT)
      << "a spiral without data cannot be generated: reported, not an empty path";
  QzvTrajectoryParam badProfile;
  EXPECT_EQ(badProfile.protoToQzvTrajectory(parse(R"(pattern_params { pattern_type: "Scatter" point_params { path_profile: "curve" } })")),
            QZV_FAULT);
}

TEST(TrajectoryPatternFile, DistanceAndProfileChecks) {
  QzvTrajectoryParam same;
  // The two points are 0.0005 apart with the same orientation, which is too close.
  EXPECT_EQ(same.protoToQzvTrajectory(parse(R"(
      pattern_params { pattern_type: "Scatter" point_params { path_profile: "line" position_params { X: "0.1" } } }
      pattern_params { pattern_type: "Scatter" point_params { path_profile: "line" position_params { X: "0.1005" } } })")),
            QZV_FAULT);
  QzvTrajectoryParam turned;
  // The same position twice is accepted when the orientation differs by 90 degrees, so the spacing
  // check must look at rotation as well as distance.
  EXPECT_EQ(turned.protoToQzvTrajectory(parse(R"(
      pattern_params { pattern_type: "Scatter" point_params { path_profile: "line" position_params { X: "0.1" } } }
      pattern_params { pattern_type: "Scatter" point_params { path_profile: "line" position_params { X: "0.1" RZ: "90" } } })")),
            QZV_OK);

  // Fills m_points directly and calls verifyPathProfile alone, bypassing the loader. The points
  // are 0.1 apart in x, so they are distinct positions.
  auto profiles = [](std::initializer_list<PathProfile> list) {
    QzvTrajectoryParam t;
    double x = 0;
    for (PathProfile p : list) {
      auto pt = std::make_shared<PointPattern>();
      pt->m_coord.frame.m_pos.x() = (x += 0.1);
      pt->m_pathProfile = p;
      t.m_points.push_back(pt);
    }
    return t.verifyPathProfile();
  };
  const auto L = PathProfile::line, S = PathProfile::spline, A = PathProfile::arc;
  // In these cases a spline point whose only neighbours are line points is refused: {L, S, L}
  // fails while {L, L, S, S} passes. A spline point right after an arc passes, and so does a path
  // of one point. The lists are written inside the braces of the array, which keeps their storage
  // alive as long as the array; a list assigned to a Case later would not have that.
  struct Case { std::initializer_list<PathProfile> list; QzvSt expected; };
  const Case cases[] = {
      {{S, L}, QZV_FAULT}, {{L, S}, QZV_FAULT}, {{S, S}, QZV_OK}, {{L, L}, QZV_OK},
      {{L, S, L}, QZV_FAULT}, {{S, S, L}, QZV_OK}, {{S, L, L}, QZV_FAULT}, {{L, L, S}, QZV_FAULT},
      {{L, L, S, S}, QZV_OK}, {{S, S, L, S, S}, QZV_OK}, {{A, S, L}, QZV_OK}, {{S}, QZV_OK},
  };
  for (const auto& c : cases) EXPECT_EQ(profiles(c.list), c.expected);
}

// Hostile pattern files: values that are not finite numbers and sizes that would make
// millions of waypoints are refused before any waypoint is made.
TEST(TrajectoryPatternFile, HostileValuesAndSizesAreRefused) {
  const auto pose = [](const std::string& x, const std::string& y) {
    return "{ X: \"" + x + "\" Y: \"" + y + "\" Z: \"0\" RX: \"0\" RY: \"0\" RZ: \"0\" }";
  };
  // The third pose reuses x2, so the corner at the second pose is a right angle and only the sizes
  // or the non-finite values can cause a refusal.
  const auto poses = [&](const std::string& x1, const std::string& x2, const std::string& y3) {
    return " firstCoord " + pose(x1, "0") + " secondCoord " + pose(x2, "0") + " thirdCoord " + pose(x2, y3);
  };
  const std::string plane = poses("0", "0.1", "0.1"), hugePlane = poses("0", "1e6", "1e6"),
                    nanPlane = poses("nan", "0.1", "0.1");
  const auto rect = [](const std::string& pitch, const std::string& velocity, const std::string& where) {
    return "pattern_type: \"Rectangular\" rect_pattern { pitch: " + pitch + " velocity: " + velocity +
           " force_params {} blend: \"Z10\"" + where + " }";
  };
  const auto triangle = [](const std::string& pitch, const std::string& where) {
    return "pattern_type: \"Triangle\" triangle_pattern { pitch: " + pitch +
           " amplitude: 0.01 velocity: 0.1 force: 0" + where + " }";
  };
  const auto spiral = [](const std::string& pitch, const std::string& where) {
    return "pattern_type: \"Spiral\" spiral_pattern { pitch: " + pitch + " velocity: 0.1 force: 0 clockwise: true" +
           where + " }";
  };
  // The message fragment matters as much as the refusal: several checks return the same QZV_FAULT,
  // and the text tells which one stopped the load.
  struct Case {
    std::string text;
    const char* message;
  };
  // The huge plane has sides of 1e6. At a pitch of 0.001 the scan alone would need about 1e9 lines
  // of two waypoints, so the count has to be checked before the list is filled. The rectangle with
  // a nan velocity has sound geometry, so it is caught by the check on the stored values instead.
  const Case cases[] = {
      {rect("nan", "0.1", plane), "not a finite length"},
      {rect("inf", "0.1", plane), "not a finite length"},
      {rect("0.01", "0.1", nanPlane), "the poses of the scan are not finite"},
      {rect("0.001", "0.1", hugePlane), "more than the limit of 100000"},
      {rect("0.01", "nan", plane), "holds a value that is not a finite number"},
      {triangle("nan", plane), "must be finite lengths"},
      {triangle("0.01", hugePlane), "more than the limit of 100000"},
      {spiral("nan", plane), "must be finite"},
      {spiral("0.001", hugePlane), "more than the limit of 100000"},
      {"pattern_type: \"Scatter\" point_params { path_profile: \"line\" velocity: \"nan\" }",
       "holds a value that is not a finite number"},
      {"pattern_type: \"Scatter\" point_params { path_profile: \"line\" position_params " + pose("inf", "0") + " }",
       "holds a value that is not a finite number"},
  };
  for (const Case& c : cases) {
    QzvTrajectoryParam t;
    // Created before the load and separately for each case, so the message looked for belongs to
    // this refusal.
    LogCapture log;
    EXPECT_EQ(t.protoToQzvTrajectory(parse("pattern_params { " + c.text + " }")), QZV_FAULT) << c.text;
    EXPECT_TRUE(log.contains(c.message)) << c.text << "\n" << log.text();
  }
  // Scans of about 10000 waypoints each: within the limit one by one, too many together.
  const std::string one = rect("0.002", "0.1", poses("0", "0.1", "10"));
  QzvTrajectoryParam single;
  ASSERT_EQ(single.protoToQzvTrajectory(parse("pattern_params { " + one + " }")), QZV_OK);
  EXPECT_GT(single.m_points.size(), 9000u);
  std::string many;
  for (int i = 0; i < 12; ++i) many += "pattern_params { " + one + " }\n";
  QzvTrajectoryParam t;
  LogCapture log;
  EXPECT_EQ(t.protoToQzvTrajectory(parse(many)), QZV_FAULT);
  EXPECT_TRUE(log.contains("the pattern file makes more than 100000 waypoints")) << log.text();
}

// A pose given by a quaternion is checked as the pattern file (or a taught path
// written in its format) holds it, in every kind of pattern: each hostile
// quaternion refuses the file naming the pattern; a unit or nearly unit one
// gives the normalised rotation.
TEST(TrajectoryPatternFile, QuaternionsAreCheckedAsTheFileHoldsThem) {
  using qzv::test::QuatCase;
  // Writes the quaternion as text fields, just as a file would hold it, so the values reach the
  // loader without being normalised first. The x position is a parameter because each pattern
  // needs its poses in different places.
  const auto quatPose = [](const QuatCase& c, const std::string& x) {
    using qzv::test::quatNumberText;
    return "{ X: \"" + x + "\" useQuaternion: true quaternion { w: \"" + quatNumberText(c.w) + "\" ux: \"" +
           quatNumberText(c.x) + "\" uy: \"" + quatNumberText(c.y) + "\" uz: \"" + quatNumberText(c.z) + "\" } }";
  };
  // The name serves as both pattern_type and pattern_name in the text, which lets the test look
  // for the refused pattern by name in the log.
  struct Kind {
    const char* name;
    std::function<std::string(const QuatCase&)> text;
  };
  // The quaternion goes into a different pose from kind to kind: the only one for Scatter, the
  // first for Rectangular, the second for Arc and Spiral, the third for Triangle. A loader that
  // checked only the first pose would fail here.
  const Kind kinds[] = {
      {"Scatter",
       [&](const QuatCase& c) {
         return "pattern_name: \"Scatter\" pattern_type: \"Scatter\" point_params { path_profile: \"line\" "
                "position_params " + quatPose(c, "0.1") + " }";
       }},
      {"Rectangular",
       [&](const QuatCase& c) {
         return "pattern_name: \"Rectangular\" pattern_type: \"Rectangular\" rect_pattern { pitch: 0.01 velocity: "
                "0.02 blend: \"Z1\" force_params {} firstCoord " + quatPose(c, "0") +
                " secondCoord { X: \"0.1\" } thirdCoord { X: \"0.1\" Y: \"0.05\" } }";
       }},
      {"Arc",
       [&](const QuatCase& c) {
         return "pattern_name: \"Arc\" pattern_type: \"Arc\" arc_pattern { velocity: 0.1 acceleration: 1 blend: "
                "\"Z0\" force {} firstCoord { X: \"0.2\" Y: \"0.1\" } secondCoord " + quatPose(c, "0.3") + " }";
       }},
      {"Triangle",
       [&](const QuatCase& c) {
         return "pattern_name: \"Triangle\" pattern_type: \"Triangle\" triangle_pattern { pitch: 0.02 velocity: 0.1 "
                "force: 3 amplitude: 0.005 firstCoord { X: \"0.3\" Y: \"0.1\" } secondCoord { X: \"0.4\" Y: \"0.1\" } "
                "thirdCoord " + quatPose(c, "0.3") + " }";
       }},
      {"Spiral",
       [&](const QuatCase& c) {
         return "pattern_name: \"Spiral\" pattern_type: \"Spiral\" spiral_pattern { pitch: 0.1 velocity: 0.1 force: 0 "
                "clockwise: true firstCoord { X: \"0\" } secondCoord " + quatPose(c, "0.05") +
                " thirdCoord { X: \"0.05\" Y: \"0.05\" } }";
       }},
  };
  for (const Kind& k : kinds) {
    for (const QuatCase& c : qzv::test::k_hostileQuaternions) {
      QzvTrajectoryParam t;
      LogCapture log;
      EXPECT_EQ(t.protoToQzvTrajectory(parse("pattern_params { " + k.text(c) + " }")), QZV_FAULT) << k.name << ": "
                                                                                                 << c.name;
      EXPECT_TRUE(log.contains(std::string("pattern \"") + k.name + "\" holds the quaternion ("))
          << k.name << ": " << c.name << "\n" << log.text();
      // A refused file must leave no points behind, so that a caller who overlooks the return code
      // does not find half a path.
      EXPECT_TRUE(t.m_points.empty()) << k.name << ": " << c.name;
    }
    for (const QuatCase& c : qzv::test::k_acceptedQuaternions) {
      QzvTrajectoryParam t;
      ASSERT_EQ(t.protoToQzvTrajectory(parse("pattern_params { " + k.text(c) + " }")), QZV_OK) << k.name << ": "
                                                                                              << c.name;
      // Only these two kinds are compared, since their file poses become waypoints directly: the
      // scatter pose is point 0 and the second arc pose is point 1. For the generated kinds the
      // test only checks that the file loads.
      if (std::string(k.name) == "Scatter") {
        EXPECT_TRUE(qzv::test::storedRotationOf(t.m_points.at(0)->m_coord.frame.m_rot, c));
      } else if (std::string(k.name) == "Arc") {
        EXPECT_TRUE(qzv::test::storedRotationOf(t.m_points.at(1)->m_coord.frame.m_rot, c));
      }
    }
  }
}
