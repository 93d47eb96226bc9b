/*
 * Converts trajectories between protobuf messages and pattern objects, and checks the resulting
 * waypoints. Reading builds one object per message pattern, generates the waypoints of the shaped
 * patterns, then flattens them all into m_points, on which the distance and profile checks work.
 * Writing goes back from m_patterns and stores only the defining values, so generated waypoints
 * are made anew at the next read. Numbers held as text pass through toString and fromString in
 * both directions.
 */
#include "QzvTrajectoryParam.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "PatternCreater.h"

namespace qzv {

namespace {

constexpr double k_spiralSampling = 0.08726646259971647;  // 5 degrees

// The pose of a pattern's point; a quaternion (when the point gives its
// rotation as one) is checked as the file holds it and normalised.
QzvSt readPose(const proto::ParamsData& d, const std::string& pattern, QzvCoordinate* out) {
  // Built in a local object, so out stays untouched if the quaternion is refused.
  QzvCoordinate c;
  c.frame.m_pos << QzvTrajectoryParam::fromString(d.x()), QzvTrajectoryParam::fromString(d.y()),
      QzvTrajectoryParam::fromString(d.z());
  // The angles are passed in Z, Y, X order. They are set first, so a quaternion, when flagged,
  // replaces the rotation they gave.
  c.frame.setUserEulerAngleZYX(QzvTrajectoryParam::fromString(d.rz()), QzvTrajectoryParam::fromString(d.ry()),
                               QzvTrajectoryParam::fromString(d.rx()));
  if (d.usequaternion()) {
    const auto& q = d.quaternion();
    const Eigen::Vector4d v(QzvTrajectoryParam::fromString(q.w()), QzvTrajectoryParam::fromString(q.ux()),
                            QzvTrajectoryParam::fromString(q.uy()), QzvTrajectoryParam::fromString(q.uz()));
    if (!c.frame.setUnitRotVec(v)) {
      return _QZV_ERROR(QZV_FAULT, "pattern \"{:.64s}\" holds the quaternion ({}, {}, {}, {}) that is not a unit quaternion",
                        pattern, v[0], v[1], v[2], v[3]);
    }
  }
  // The position of a name in CoordTypeName is its enum value; a name not found there leaves
  // UNKNOWN instead of failing.
  c.coordType = CoordinateType::UNKNOWN;
  for (std::size_t i = 0; i < CoordTypeName.size(); ++i) {
    if (CoordTypeName[i] == d.coordtype()) {
      c.coordType = static_cast<CoordinateType>(i);
      break;
    }
  }
  c.coordRef = d.coordref();
  *out = std::move(c);
  return QZV_OK;
}

void writePose(const QzvCoordinate& c, bool quat, bool keepReference, proto::ParamsData* d) {
  d->set_x(QzvTrajectoryParam::toString(c.frame.m_pos[0]));
  d->set_y(QzvTrajectoryParam::toString(c.frame.m_pos[1]));
  d->set_z(QzvTrajectoryParam::toString(c.frame.m_pos[2]));
  // The angles come back in Z, Y, X order, so e[0] is rz and e[2] is rx, matching readPose.
  const Eigen::Vector3d e = c.frame.getUserEulerAngleZYX();
  d->set_rx(QzvTrajectoryParam::toString(e[2]));
  d->set_ry(QzvTrajectoryParam::toString(e[1]));
  d->set_rz(QzvTrajectoryParam::toString(e[0]));
  // Without the reference the pose is labelled as a world pose, whatever c holds. Only Scatter
  // points are written with their own reference.
  if (keepReference) {
    const auto idx = static_cast<std::size_t>(c.coordType);
    d->set_coordtype(idx < CoordTypeName.size() ? std::string(CoordTypeName[idx]) : std::string());
    d->set_coordref(c.coordRef);
  } else {
    d->set_coordtype("WORLD");
    d->set_coordref(k_worldOrigin);
  }
  d->set_usequaternion(quat);
  // The Euler angles above are written in either case; the quaternion is added to them and takes
  // precedence on reading because of the flag.
  if (quat) {
    const Eigen::Vector4d q = c.frame.getQuatVec();
    auto* m = d->mutable_quaternion();
    m->set_w(QzvTrajectoryParam::toString(q[0]));
    m->set_ux(QzvTrajectoryParam::toString(q[1]));
    m->set_uy(QzvTrajectoryParam::toString(q[2]));
    m->set_uz(QzvTrajectoryParam::toString(q[3]));
  }
}

// The component order fx, fy, fz, mx, my, mz must stay the same as in writeWrench.
Wrench readWrench(const proto::ForceData& f) {
  Wrench w;
  w << QzvTrajectoryParam::fromString(f.fx()), QzvTrajectoryParam::fromString(f.fy()),
      QzvTrajectoryParam::fromString(f.fz()), QzvTrajectoryParam::fromString(f.mx()),
      QzvTrajectoryParam::fromString(f.my()), QzvTrajectoryParam::fromString(f.mz());
  return w;
}

void writeWrench(const Wrench& w, proto::ForceData* f) {
  f->set_fx(QzvTrajectoryParam::toString(w[0]));
  f->set_fy(QzvTrajectoryParam::toString(w[1]));
  f->set_fz(QzvTrajectoryParam::toString(w[2]));
  f->set_mx(QzvTrajectoryParam::toString(w[3]));
  f->set_my(QzvTrajectoryParam::toString(w[4]));
  f->set_mz(QzvTrajectoryParam::toString(w[5]));
}

bool finitePose(const QzvCoordinate& c) { return c.frame.m_pos.allFinite() && c.frame.m_rot.allFinite(); }

// The values of one pattern that must be finite: poses, wrench and plain numbers.
QzvSt checkFinite(const std::string& name, std::initializer_list<const QzvCoordinate*> poses, const Wrench& wrench,
                  std::initializer_list<double> values) {
  // strtod accepts texts such as "nan" and "inf", so the parsed values have to be tested here
  // before they reach a trajectory.
  bool ok = wrench.allFinite();
  for (const QzvCoordinate* c : poses) ok = ok && finitePose(*c);
  for (double v : values) ok = ok && std::isfinite(v);
  if (!ok) return _QZV_ERROR(QZV_FAULT, "pattern \"{}\" holds a value that is not a finite number", name);
  return QZV_OK;
}

// A generated waypoint of a pattern: the pose in the world, the pattern's kind.
std::shared_ptr<PointPattern> generatedPoint(const QzvFrame& f, int kind) {
  // The point carries the kind of the pattern that made it, not Scatter, and a world reference,
  // because the generated frames are used as world poses.
  auto p = std::make_shared<PointPattern>();
  p->m_kind = kind;
  p->m_coord.frame = f;
  p->m_coord.coordType = CoordinateType::WORLD;
  p->m_coord.coordRef = k_worldOrigin;
  return p;
}

// The three defining poses of a pattern message.
template <class Msg>
QzvSt readPoses(const Msg& d, const std::string& pattern, QzvCoordinate (&poses)[3]) {
  // Works for every message with these three accessors. Reading stops at the first bad pose and
  // returns its status.
  QzvSt st = readPose(d.firstcoord(), pattern, &poses[0]);
  if (st == QZV_OK) st = readPose(d.secondcoord(), pattern, &poses[1]);
  if (st == QZV_OK) st = readPose(d.thirdcoord(), pattern, &poses[2]);
  return st;
}

// Waypoints of a wave pattern: the pattern's speed and one force value on all six wrench components.
void addForcePoints(PatternParam& pattern, const std::vector<QzvFrame>& frames, double velocity, double force) {
  // These patterns hold one force number, so a force of 5 becomes 5 on all three forces and all
  // three moments.
  for (const QzvFrame& f : frames) {
    auto p = generatedPoint(f, pattern.m_kind);
    p->m_velocity = velocity;
    p->m_wrench.setConstant(force);
    pattern.m_points.push_back(p);
  }
}

}  // namespace

std::string QzvTrajectoryParam::toString(double v) {
  char buf[64];
  // %g keeps six significant digits: 0.123456789 is written as 0.123457 and 1234567 as
  // 1.23457e+06. A value can therefore change slightly after a save and a load.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

double QzvTrajectoryParam::fromString(const std::string& text) {
  const char* s = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  // strtod leaves end at the start if it found no number, and that case yields 0. Trailing text is
  // ignored, so "12.5mm" reads as 12.5.
  return end == s ? 0.0 : v;
}

// Appends to m_patterns without clearing it. On failure, patterns accepted earlier in the call
// stay there, while m_points is not rebuilt.
QzvSt QzvTrajectoryParam::protoToQzvTrajectory(const proto::TrajectoryParams& msg) {
  std::size_t waypoints = 0;
  for (const auto& pp : msg.pattern_params()) {
    // Each turn counts the waypoints of the pattern stored last, so the limit is tested before the
    // next pattern is expanded and a long file stops early.
    if (!m_patterns.empty()) {
      const PatternParam& last = *m_patterns.back();
      // A Scatter pattern is itself the waypoint and has nothing in m_points, so it counts as one.
      waypoints += last.m_kind == PatternParam::Scatter ? 1 : last.m_points.size();
    }
    // Reaching the limit is already an error here because another pattern follows; after the loop
    // exactly k_maxWaypoints is still allowed.
    if (waypoints >= k_maxWaypoints)
      return _QZV_ERROR(QZV_FAULT, "the pattern file makes more than {} waypoints", k_maxWaypoints);
    const std::string& type = pp.pattern_type();
    if (type == "Scatter") {
      const proto::PointParams& d = pp.point_params();
      auto p = std::make_shared<PointPattern>();
      p->m_kind = PatternParam::Scatter;
      p->m_name = pp.pattern_name();
      // readPose has already reported the reason, so just the status is passed on.
      if (readPose(d.position_params(), p->m_name, &p->m_coord) != QZV_OK) return QZV_FAULT;
      p->m_wrench = readWrench(d.force_params());
      // Unlike an unknown coordinate type, an unknown path profile is an error.
      const auto it = PathProfileNameType.find(d.path_profile());
      if (it == PathProfileNameType.end())
        return _QZV_ERROR(QZV_FAULT, "unknown path profile \"{}\" of waypoint \"{}\"", d.path_profile(), pp.pattern_name());
      p->m_pathProfile = it->second;
      p->m_blendZone = d.blend_zone();
      p->m_velocity = fromString(d.velocity());
      p->m_acceleration = fromString(d.acceleration());
      const QzvSt st = checkFinite(p->m_name, {&p->m_coord}, p->m_wrench, {p->m_velocity, p->m_acceleration});
      if (st != QZV_OK) return st;
      // A pattern is stored only after all its checks passed, which holds for each branch below
      // too.
      m_patterns.push_back(p);
    } else if (type == "Rectangular") {
      const proto::RectPattern& d = pp.rect_pattern();
      auto r = std::make_shared<RectPattern>();
      r->m_name = pp.pattern_name();
      if (readPoses(d, r->m_name, r->m_corners) != QZV_OK) return QZV_FAULT;
      r->m_pitch = d.pitch();
      r->m_velocity = d.velocity();
      r->m_blend = d.blend();
      r->m_wrench = readWrench(d.force_params());
      // The pitch is left out of this check, as are the corner poses.
      const QzvSt st = checkFinite(r->m_name, {}, r->m_wrench, {r->m_velocity});
      if (st != QZV_OK) return st;
      std::vector<QzvFrame> frames;
      PatternCreater creater;
      if (creater.createScanningPattern(r->m_corners[0].frame, r->m_corners[1].frame, r->m_corners[2].frame,
                                        r->m_pitch, &frames, true) != QZV_OK)
        return _QZV_ERROR(QZV_FAULT, "cannot create the scan of pattern \"{}\"", r->m_name);
      // Every scan point gets the blend, speed and wrench of the whole pattern; the acceleration
      // keeps the default of PointPattern.
      for (const QzvFrame& f : frames) {
        auto p = generatedPoint(f, PatternParam::Rectangular);
        p->m_blendZone = r->m_blend;
        p->m_velocity = r->m_velocity;
        p->m_wrench = r->m_wrench;
        r->m_points.push_back(p);
      }
      m_patterns.push_back(r);
    } else if (type == "Arc") {
      const proto::ArcPattern& d = pp.arc_pattern();
      auto a = std::make_shared<ArcPattern>();
      a->m_name = pp.pattern_name();
      a->m_velocity = d.velocity();
      a->m_acceleration = d.acceleration();
      a->m_wrench = readWrench(d.force());
      a->m_blend = d.blend();
      if (readPose(d.firstcoord(), a->m_name, &a->m_via) != QZV_OK ||
          readPose(d.secondcoord(), a->m_name, &a->m_end) != QZV_OK)
        return QZV_FAULT;
      const QzvSt st = checkFinite(a->m_name, {&a->m_via, &a->m_end}, a->m_wrench, {a->m_velocity, a->m_acceleration});
      if (st != QZV_OK) return st;
      // An arc yields two waypoints, the via point and the end. The pattern stores no start pose
      // of its own.
      auto first = std::make_shared<PointPattern>();
      first->m_kind = PatternParam::Arc;
      first->m_coord = a->m_via;
      first->m_pathProfile = PathProfile::arc;
      first->m_blendZone = a->m_blend;
      first->m_velocity = a->m_velocity;
      first->m_acceleration = a->m_acceleration;
      first->m_wrench = a->m_wrench;
      // Copies the first point with all its settings, so that only the pose has to be replaced.
      auto second = std::make_shared<PointPattern>(*first);
      second->m_coord = a->m_end;
      a->m_points = {first, second};
      m_patterns.push_back(a);
    } else if (type == "Spiral") {
      const proto::SpiralPattern& d = pp.spiral_pattern();
      auto s = std::make_shared<SpiralPattern>();
      s->m_name = pp.pattern_name();
      if (readPoses(d, s->m_name, s->m_poses) != QZV_OK) return QZV_FAULT;
      s->m_pitch = d.pitch();
      s->m_velocity = d.velocity();
      s->m_force = d.force();
      s->m_clockwise = d.clockwise();
      // There is no wrench in this pattern, so a zero one fills the argument and the single force
      // is tested among the plain numbers.
      const QzvSt st = checkFinite(s->m_name, {}, Wrench::Zero(), {s->m_velocity, s->m_force});
      if (st != QZV_OK) return st;
      std::vector<QzvFrame> frames;
      PatternCreater creater;
      if (creater.createSpiralPattern(s->m_poses[0].frame, s->m_poses[1].frame, s->m_poses[2].frame, s->m_pitch,
                                      k_spiralSampling, &frames, s->m_clockwise) != QZV_OK)
        return _QZV_ERROR(QZV_FAULT, "cannot create the spiral of pattern \"{}\"", s->m_name);
      addForcePoints(*s, frames, s->m_velocity, s->m_force);
      m_patterns.push_back(s);
    } else if (type == "Triangle") {
      const proto::TrianglePattern& d = pp.triangle_pattern();
      auto t = std::make_shared<TrianglePattern>();
      t->m_name = pp.pattern_name();
      if (readPoses(d, t->m_name, t->m_poses) != QZV_OK) return QZV_FAULT;
      t->m_pitch = d.pitch();
      t->m_amplitude = d.amplitude();
      t->m_velocity = d.velocity();
      t->m_force = d.force();
      const QzvSt st = checkFinite(t->m_name, {}, Wrench::Zero(), {t->m_velocity, t->m_force});
      if (st != QZV_OK) return st;
      std::vector<QzvFrame> frames;
      PatternCreater creater;
      // Follows the same steps as the spiral, with the amplitude as an extra input to the
      // generator.
      if (creater.createTriAnglePattern(t->m_poses[0].frame, t->m_poses[1].frame, t->m_poses[2].frame, t->m_pitch,
                                        t->m_amplitude, &frames) != QZV_OK)
        return _QZV_ERROR(QZV_FAULT, "cannot create the triangle wave of pattern \"{}\"", t->m_name);
      addForcePoints(*t, frames, t->m_velocity, t->m_force);
      m_patterns.push_back(t);
    } else {
      return _QZV_ERROR(QZV_FAULT, "Trajectory pattern type is unknown");
    }
  }
  // The loop counts a pattern only on the turn after it, so the last one is added here.
  if (!m_patterns.empty()) {
    const PatternParam& last = *m_patterns.back();
    waypoints += last.m_kind == PatternParam::Scatter ? 1 : last.m_points.size();
  }
  if (waypoints > k_maxWaypoints)
    return _QZV_ERROR(QZV_FAULT, "the pattern file makes more than {} waypoints", k_maxWaypoints);
  // Must run before the distance check, which reads m_points and not the patterns.
  expandPoints();
  const QzvSt st = verifyPointsDistance();
  if (st != QZV_OK) return _QZV_ERROR(st);
  _QzvInfoHandler("finish proto to traj data");
  return QZV_OK;
}

void QzvTrajectoryParam::expandPoints() {
  // The list is rebuilt from all patterns each time, so repeated calls do not duplicate points.
  m_points.clear();
  for (const auto& p : m_patterns) {
    if (p->m_kind == PatternParam::Scatter) {
      // The cast relies on Scatter being set only on PointPattern objects. The pointers are
      // shared, so a change made through m_points also changes the pattern.
      m_points.push_back(std::static_pointer_cast<PointPattern>(p));
    } else {
      m_points.insert(m_points.end(), p->m_points.begin(), p->m_points.end());
    }
  }
}

QzvSt QzvTrajectoryParam::verifyPointsDistance() const {
  // Only direct neighbours are compared, so a path may return to an earlier point. Zero or one
  // waypoint passes.
  for (std::size_t i = 1; i < m_points.size(); ++i) {
    // Judging by the message below, 0.001 is the position tolerance in metres. Two points at the
    // same place still pass if isEqual finds their rotations different enough.
    if (m_points[i - 1]->m_coord.frame.isEqual(m_points[i]->m_coord.frame, 0.001, 0.05))
      return _QZV_ERROR(QZV_FAULT, "Distance between two way points should be greater than 1 mm");
  }
  return QZV_OK;
}

// Refuses a spline waypoint that stands alone among lines, since a spline needs at least two in a
// row. It reads m_points, so expandPoints must have run.
QzvSt QzvTrajectoryParam::verifyPathProfile() const {
  const std::size_t n = m_points.size();
  auto prof = [&](std::size_t i) { return m_points[i]->m_pathProfile; };
  const auto L = PathProfile::line, S = PathProfile::spline;
  auto fail = [] {
    return _QZV_ERROR(QZV_FAULT, "When there are points of spline type, at least two consecutive splines are required");
  };
  if (n < 2) return QZV_OK;
  // Two points have no inner point for the window below, so they are tested directly: spline then
  // anything else fails, and so does line then spline.
  if (n == 2) {
    if ((prof(0) == S && prof(1) != S) || (prof(0) == L && prof(1) == S)) return fail();
    return QZV_OK;
  }
  // Slides a window of three points along the path and looks one point further on each side where
  // there is one.
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const PathProfile P = prof(i - 1), C = prof(i), N = prof(i + 1);
    // last means that N is the final waypoint. It also guards the look-ahead, since i + 2 would
    // then be past the end.
    const bool last = (i + 1 == n - 1);
    const bool prevPrevLine = (i >= 2) && prof(i - 2) == L;
    const bool nextNextLine = !last && prof(i + 2) == L;
    // The spline at P is alone if it opens the path or follows a line: S L L fails, while S S L L
    // passes.
    if (P == S && C == L && N == L && (i == 1 || prevPrevLine)) return fail();
    // The plain case of one spline between two lines; L S S L passes because no window shows it.
    if (P == L && C == S && N == L) return fail();
    // Mirror image at the other end: the spline at N is alone if it closes the path or a line
    // comes next.
    if (P == L && C == L && N == S && (last || nextNextLine)) return fail();
    // Two splines around one line fail if either of them is alone. S S L S S passes, S L S S does
    // not.
    if (P == S && C == L && N == S && (i == 1 || last || nextNextLine || prevPrevLine)) return fail();
  }
  return QZV_OK;
}

QzvSt QzvTrajectoryParam::qzvTrajectoryToProto(proto::TrajectoryParams* msg, bool withQuaternion) const {
  if (!msg) return _QZV_ERROR(QZV_FAULT, "traProto is nullptr");
  // Entries are appended to msg, so the caller should pass an empty message unless it wants to
  // extend one.
  for (const auto& p : m_patterns) {
    auto* pp = msg->add_pattern_params();
    pp->set_pattern_name(p->m_name);
    // The casts below trust m_kind to match the real type of the object, as protoToQzvTrajectory
    // sets it up.
    switch (p->m_kind) {
      case PatternParam::Scatter: {
        const auto& s = static_cast<const PointPattern&>(*p);
        pp->set_pattern_type("Scatter");
        auto* d = pp->mutable_point_params();
        writePose(s.m_coord, withQuaternion, true, d->mutable_position_params());
        writeWrench(s.m_wrench, d->mutable_force_params());
        // The enum value is the index into the name table; the reader looks the same name up in
        // PathProfileNameType.
        d->set_path_profile(std::string(PathProfileName[static_cast<std::size_t>(s.m_pathProfile)]));
        d->set_blend_zone(s.m_blendZone);
        // Scatter stores speed and acceleration as text and so rounds them to six digits; the
        // shaped patterns hand over the numbers directly.
        d->set_velocity(toString(s.m_velocity));
        d->set_acceleration(toString(s.m_acceleration));
        break;
      }
      case PatternParam::Rectangular: {
        const auto& r = static_cast<const RectPattern&>(*p);
        pp->set_pattern_type("Rectangular");
        auto* d = pp->mutable_rect_pattern();
        writeWrench(r.m_wrench, d->mutable_force_params());
        d->set_pitch(r.m_pitch);
        d->set_velocity(r.m_velocity);
        d->set_blend(r.m_blend);
        // The corner order has to match readPoses, because the scan is generated again from these
        // three poses.
        writePose(r.m_corners[0], withQuaternion, false, d->mutable_firstcoord());
        writePose(r.m_corners[1], withQuaternion, false, d->mutable_secondcoord());
        writePose(r.m_corners[2], withQuaternion, false, d->mutable_thirdcoord());
        break;
      }
      case PatternParam::Arc: {
        const auto& a = static_cast<const ArcPattern&>(*p);
        pp->set_pattern_type("Arc");
        auto* d = pp->mutable_arc_pattern();
        d->set_velocity(a.m_velocity);
        d->set_acceleration(a.m_acceleration);
        writeWrench(a.m_wrench, d->mutable_force());
        d->set_blend(a.m_blend);
        // The via point goes first and the end second, the order in which the reader takes them.
        writePose(a.m_via, withQuaternion, false, d->mutable_firstcoord());
        writePose(a.m_end, withQuaternion, false, d->mutable_secondcoord());
        break;
      }
      case PatternParam::Spiral: {
        const auto& s = static_cast<const SpiralPattern&>(*p);
        pp->set_pattern_type("Spiral");
        auto* d = pp->mutable_spiral_pattern();
        d->set_pitch(s.m_pitch);
        d->set_velocity(s.m_velocity);
        // The single force is saved, not the wrenches spread over the generated points.
        d->set_force(s.m_force);
        d->set_clockwise(s.m_clockwise);
        writePose(s.m_poses[0], withQuaternion, false, d->mutable_firstcoord());
        writePose(s.m_poses[1], withQuaternion, false, d->mutable_secondcoord());
        writePose(s.m_poses[2], withQuaternion, false, d->mutable_thirdcoord());
        break;
      }
      case PatternParam::Triangle: {
        const auto& t = static_cast<const TrianglePattern&>(*p);
        pp->set_pattern_type("Triangle");
        auto* d = pp->mutable_triangle_pattern();
        d->set_pitch(t.m_pitch);
        d->set_velocity(t.m_velocity);
        d->set_force(t.m_force);
        d->set_amplitude(t.m_amplitude);
        writePose(t.m_poses[0], withQuaternion, false, d->mutable_firstcoord());
        writePose(t.m_poses[1], withQuaternion, false, d->mutable_secondcoord());
        writePose(t.m_poses[2], withQuaternion, false, d->mutable_thirdcoord());
        break;
      }
      default:
        // The entry for this pattern, with its name but no type, is already in msg by now, so a
        // caller should discard the message on failure.
        return _QZV_ERROR(QZV_FAULT, "Trajectory pattern type is unknown");
    }
  }
  _QzvInfoHandler("finish saving traj data to proto");
  return QZV_OK;
}

}  // namespace qzv
