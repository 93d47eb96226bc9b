// Rigid frame: conversions, composition, differences and the stored user
// angles. Eigen's AngleAxis, Quaternion and Isometry3d are the reference.
#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "HostileQuaternions.h"
#include "QzvAllocCounter.h"
#include "QzvFrame.h"
#include "QzvValueBounds.h"

using namespace qzv;
using Eigen::AngleAxisd;
using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using Eigen::Vector4d;

namespace {

// Spelled out because M_PI is not part of standard C++.
constexpr double kPi = 3.14159265358979323846;

// Four independent normal samples, once normalised, are spread evenly over the unit quaternions,
// so no direction or angle is favoured by the sampling.
Matrix3d randomRotation(std::mt19937& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  Quaterniond q(n(rng), n(rng), n(rng), n(rng));
  return q.normalized().toRotationMatrix();
}

// Positions lie in a cube of half-width 1. The order in which the arguments draw from rng is
// unspecified in C++, so a seed does not fix the same frame on every compiler; checks must hold
// for any frame, not for particular numbers.
QzvFrame randomFrame(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  return QzvFrame(Vector3d(u(rng), u(rng), u(rng)), randomRotation(rng));
}

// Builds the reference transform from the rotation and position alone; the stored user angles have
// no counterpart in it.
Eigen::Isometry3d toIso(const QzvFrame& f) {
  Eigen::Isometry3d iso = Eigen::Isometry3d::Identity();
  iso.linear() = f.m_rot;
  iso.translation() = f.m_pos;
  return iso;
}

// Angles are in radians. The product is Rz(a) * Ry(b) * Rx(c), so a vector is turned about X first
// and about Z last.
Matrix3d rotZYX(double a, double b, double c) {
  return (AngleAxisd(a, Vector3d::UnitZ()) * AngleAxisd(b, Vector3d::UnitY()) * AngleAxisd(c, Vector3d::UnitX()))
      .toRotationMatrix();
}

// Half turns about each axis and near-half turns exercise every branch of the
// matrix-to-quaternion conversion (trace <= 0 with each diagonal pivot).
const Matrix3d kSpecialRotations[] = {
    Matrix3d::Identity(),
    AngleAxisd(kPi, Vector3d::UnitX()).toRotationMatrix(),
    AngleAxisd(kPi, Vector3d::UnitY()).toRotationMatrix(),
    AngleAxisd(kPi, Vector3d::UnitZ()).toRotationMatrix(),
    AngleAxisd(kPi - 1e-3, Vector3d(1, 1, 0).normalized()).toRotationMatrix(),
    AngleAxisd(3.0, Vector3d(0.2, -1, 0.4).normalized()).toRotationMatrix(),
    AngleAxisd(-2.5, Vector3d(-0.3, 0.1, 1).normalized()).toRotationMatrix(),
};

}  // namespace

TEST(QzvFrame, IdentityConversions) {
  const QzvFrame f;
  // Quaternion vectors put w first, and a pose vector is the position followed by that quaternion.
  EXPECT_EQ(f.getQuatVec(), Vector4d(1, 0, 0, 0));
  EXPECT_EQ(f.getPoseVec(), (Vector7d() << 0, 0, 0, 1, 0, 0, 0).finished());
  EXPECT_EQ(f.getHomo(), Eigen::Matrix4d::Identity());
  // A zero tolerance still accepts a negative zero, which the text below shows.
  EXPECT_TRUE(f.getEulerAngleZYX().isZero(0));
  EXPECT_TRUE(f.getUserEulerAngleZYX().isZero(0));
  // The middle angle is a negative zero and prints as -0.
  EXPECT_EQ(f.str(),
            "\ntranslation = 0 0 0\nrotation = \n1 0 0\n0 1 0\n0 0 1\nEulerAngleFromRot (rad) = \n 0\n-0\n 0"
            "\nUserEulerAngle (deg) = \n0\n0\n0");
}

TEST(QzvFrame, TextForm) {
  QzvFrame f;
  f.m_pos = Vector3d(0.1, -2.5, 10);
  // The angles are entered in degrees, and the report prints them as entered rather than deriving
  // them from the matrix.
  f.setUserEulerAngleZYX(90, 0, 0);
  const std::string s = f.str();
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  // Eigen pads the entries of a matrix to a common width, hence the extra spaces.
  EXPECT_EQ(s.rfind("\ntranslation =  0.1 -2.5   10\nrotation = \n", 0), 0u) << s;
  EXPECT_NE(s.find("\nUserEulerAngle (deg) = \n90\n 0\n 0"), std::string::npos) << s;
  EXPECT_NE(s.back(), '\n');
}

TEST(QzvFrame, QuaternionMatchesEigen) {
  std::mt19937 rng(1);
  auto check = [](const Matrix3d& R) {
    QzvFrame f(Vector3d::Zero(), R);
    const Quaterniond ref(R);
    // Coefficients are compared directly, so the sign must agree with Eigen as well, although q
    // and -q are the same rotation.
    EXPECT_LT((f.getQuat().coeffs() - ref.coeffs()).norm(), 1e-15) << R;
    // Eigen stores coefficients as x, y, z, w; getQuatVec() returns w, x, y, z. Mixing the two
    // orders yields a valid but wrong rotation.
    EXPECT_EQ(f.getQuatVec(), Vector4d(f.getQuat().w(), f.getQuat().x(), f.getQuat().y(), f.getQuat().z()));
  };
  for (const Matrix3d& R : kSpecialRotations) check(R);
  for (int i = 0; i < 200; ++i) check(randomRotation(rng));
}

TEST(QzvFrame, EulerAnglesMatchEigen) {
  std::mt19937 rng(2);
  for (int i = 0; i < 200; ++i) {
    const Matrix3d R = randomRotation(rng);
    const QzvFrame f(Vector3d::Zero(), R);
    const Vector3d e = f.getEulerAngleZYX();
    EXPECT_LT((e - R.eulerAngles(2, 1, 0)).norm(), 1e-12);
    // The first angle stays within [0, pi], which settles which of the two equivalent triples is
    // returned.
    EXPECT_GE(e[0], 0.0);
    EXPECT_LE(e[0], kPi);
    EXPECT_TRUE(rotZYX(e[0], e[1], e[2]).isApprox(R, 1e-12));
    // Construction stores the derived angles in degrees.
    EXPECT_TRUE(f.getUserEulerAngleZYX().isApprox(e * k_rad2deg, 1e-15));
  }
}

TEST(QzvFrame, SetEulerAngles) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-kPi, kPi);
  for (int i = 0; i < 100; ++i) {
    // The middle angle is halved to stay within a quarter turn either way, while the outer two
    // cover the full circle.
    const double a = u(rng), b = u(rng) / 2, c = u(rng);
    QzvFrame f;
    f.m_pos = Vector3d(1, 2, 3);
    f.setEulerAngleZYX(a, b, c);
    EXPECT_LT((f.m_rot - rotZYX(a, b, c)).norm(), 1e-14);
    // The stored angles are the inputs converted to degrees, not angles derived back from the
    // matrix. An input of a = -1 is kept as about -57.3, though getEulerAngleZYX() would report a
    // first angle that is not negative.
    EXPECT_TRUE(f.getUserEulerAngleZYX().isApprox(Vector3d(a, b, c) * 57.29577951308232, 1e-15));
    EXPECT_EQ(f.m_pos, Vector3d(1, 2, 3));

    QzvFrame g;
    g.setUserEulerAngleZYX(a * k_rad2deg, b * k_rad2deg, c * k_rad2deg);
    EXPECT_LT((g.m_rot - rotZYX(a, b, c)).norm(), 1e-14);
    // Angles entered in degrees must be kept bit for bit, so they may not pass through radians and
    // back.
    EXPECT_EQ(g.getUserEulerAngleZYX(), Vector3d(a * k_rad2deg, b * k_rad2deg, c * k_rad2deg));
  }
}

// A negative yaw comes out as the equivalent triple with the first angle in
// the upper half-plane; the stored user angles keep what was entered.
TEST(QzvFrame, UserAnglesKeptUntilUpdated) {
  QzvFrame f;
  f.setUserEulerAngleZYX(-30, 0, 0);
  EXPECT_EQ(f.getUserEulerAngleZYX(), Vector3d(-30, 0, 0));
  const Vector3d e = f.getEulerAngleZYX() * k_rad2deg;
  // Half turns about Y and X together equal a half turn about Z, so (150, 180, 180) amounts to 330
  // degrees of yaw, which is -30.
  EXPECT_NEAR(e[0], 150.0, 1e-12);
  EXPECT_NEAR(std::abs(e[1]), 180.0, 1e-12);  // +-180: the same rotation
  EXPECT_NEAR(e[2], 180.0, 1e-12);
  // Only this call replaces the entered angles with the derived ones; reading the derived angles
  // above did not.
  f.updateUserEulerAngle();
  EXPECT_TRUE(f.getUserEulerAngleZYX().isApprox(e, 1e-15));

  // Operations that leave the stored angles alone.
  QzvFrame g;
  g.setUserEulerAngleZYX(10, 20, 30);
  g.setAxisAngleRotation(Vector3d(0, 0, 1));
  EXPECT_EQ(g.getUserEulerAngleZYX(), Vector3d(10, 20, 30));
  // Scaling the matrix gives the orthonormalisation something to undo, so the unchanged angles are
  // not the result of an idle call.
  g.m_rot *= 1.1;
  g.orthonormalizeRotationMatrix();
  EXPECT_EQ(g.getUserEulerAngleZYX(), Vector3d(10, 20, 30));
  // clear() resets rotation and stored angles together.
  g.clear();
  EXPECT_TRUE(g.getUserEulerAngleZYX().isZero(0));
  EXPECT_TRUE(g.m_rot.isIdentity(0));
}

TEST(QzvFrame, PoseVectorRoundTrip) {
  QzvFrame f;
  // Angles other than zero are set first, so the zeros checked below show that setPoseVec()
  // refreshes them from the new rotation.
  f.setUserEulerAngleZYX(10, 20, 30);
  const Vector7d p = (Vector7d() << 0.1, 0.2, 0.3, 1, 0, 0, 0).finished();
  f.setPoseVec(p);
  EXPECT_EQ(f.m_pos, Vector3d(0.1, 0.2, 0.3));
  EXPECT_TRUE(f.m_rot.isIdentity(0));
  EXPECT_TRUE(f.getUserEulerAngleZYX().isZero(0));
  EXPECT_EQ(f.getPoseVec(), p);

  std::mt19937 rng(4);
  for (int i = 0; i < 50; ++i) {
    const QzvFrame r = randomFrame(rng);
    QzvFrame g;
    g.setPoseVec(r.getPoseVec());
    EXPECT_TRUE(g.isEqual(r, 1e-15, 1e-14));
    // Checks the matrices element by element too, since isEqual() compares orientations through
    // their quaternions.
    EXPECT_LT((g.m_rot - r.m_rot).norm(), 1e-14);
  }
}

TEST(QzvFrame, SetRotVecUsesTheQuaternionAsGiven) {
  std::mt19937 rng(5);
  for (int i = 0; i < 50; ++i) {
    const Quaterniond q(randomRotation(rng));
    QzvFrame f;
    f.setRotVec(Vector4d(q.w(), q.x(), q.y(), q.z()));
    EXPECT_LT((f.m_rot - q.toRotationMatrix()).norm(), 1e-14);
    EXPECT_TRUE(f.getUserEulerAngleZYX().isApprox(f.getEulerAngleZYX() * k_rad2deg, 1e-15));
  }
  // Not normalised: (1, 1, 0, 0) of norm sqrt(2) is not turned into a rotation.
  QzvFrame f;
  // With w = x = 1 the usual formula gives 1 - 2 * x * x = -1 on the diagonal and 2 * w * x = 2
  // beside it, a matrix that also stretches. Callers must therefore pass a unit quaternion here;
  // setUnitRotVec() is the variant that checks and normalises.
  f.setRotVec(Vector4d(1, 1, 0, 0));
  EXPECT_EQ(f.m_rot, (Matrix3d() << 1, 0, 0, 0, -1, -2, 0, 2, -1).finished());
}

// A quaternion from outside becomes a rotation only when it is one: the
// hostile table is refused with the frame (and the Eigen quaternion) left as
// they were; the unit and nearly unit ones are normalised into an orthonormal
// rotation with the stored angles refreshed.
TEST(QzvFrame, SetUnitRotVecTakesOnlyUnitQuaternionsAndNormalisesThem) {
  const QzvFrame before(Vector3d(0.1, 0.2, 0.3), AngleAxisd(0.7, Vector3d(1, 2, 3).normalized()).toRotationMatrix());
  // A valid unit quaternion (0.36 + 0.64 = 1) marks the output, so a write during a refused call
  // would show.
  const Quaterniond sentinel(0.6, 0.0, 0.8, 0.0);
  for (const test::QuatCase& c : test::k_hostileQuaternions) {
    QzvFrame f = before;
    // These angles do not belong to the rotation on purpose: refreshing them despite the refusal
    // would change them.
    f.m_userEulerAngle = Vector3d(1, 2, 3);
    EXPECT_FALSE(f.setUnitRotVec(Vector4d(c.w, c.x, c.y, c.z))) << c.name;
    EXPECT_EQ(f.m_rot, before.m_rot) << c.name;
    EXPECT_EQ(f.m_pos, before.m_pos) << c.name;
    EXPECT_EQ(f.m_userEulerAngle, Vector3d(1, 2, 3)) << c.name;
    Quaterniond q = sentinel;
    EXPECT_FALSE(bounds::normalizedUnitQuaternion(c.w, c.x, c.y, c.z, &q)) << c.name;
    EXPECT_EQ(q.coeffs(), sentinel.coeffs()) << c.name;
  }
  for (const test::QuatCase& c : test::k_acceptedQuaternions) {
    QzvFrame f = before;
    ASSERT_TRUE(f.setUnitRotVec(Vector4d(c.w, c.x, c.y, c.z))) << c.name;
    EXPECT_TRUE(test::storedRotationOf(f.m_rot, c));
    EXPECT_EQ(f.m_pos, before.m_pos) << c.name;
    EXPECT_TRUE(f.getUserEulerAngleZYX().isApprox(f.getEulerAngleZYX() * k_rad2deg, 1e-12)) << c.name;
    // Eigen leaves a default-constructed quaternion uninitialised, so the assertion below must
    // stop the test before q is read after a refusal.
    Quaterniond q;
    ASSERT_TRUE(bounds::normalizedUnitQuaternion(c.w, c.x, c.y, c.z, &q)) << c.name;
    EXPECT_NEAR(q.norm(), 1.0, 1e-15) << c.name;
    EXPECT_TRUE(test::storedRotationOf(q.toRotationMatrix(), c));
  }
}

TEST(QzvFrame, AxisAngleRotation) {
  QzvFrame f;
  f.setAxisAngleRotation(Vector3d(0.3, 0.2, 0.1));
  // A zero vector has no axis to normalise. It must give the exact identity, and setting another
  // rotation first shows that the old one is replaced.
  f.setAxisAngleRotation(Vector3d::Zero());
  EXPECT_TRUE(f.m_rot.isIdentity(0));
  std::mt19937 rng(6);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (int i = 0; i < 50; ++i) {
    // The vector's length is the angle in radians and its direction the axis. Lengths reach about
    // 3.46, so some turns may exceed pi.
    const Vector3d r(u(rng), u(rng), u(rng));
    f.setAxisAngleRotation(r);
    EXPECT_LT((f.m_rot - AngleAxisd(r.norm(), r.normalized()).toRotationMatrix()).norm(), 1e-14);
  }
}

TEST(QzvFrame, CompositionInverseAndPointsMatchIsometry) {
  std::mt19937 rng(7);
  for (int i = 0; i < 100; ++i) {
    QzvFrame a = randomFrame(rng), b = randomFrame(rng);
    const Vector3d v = randomFrame(rng).m_pos;
    EXPECT_LT(((a * b).getHomo() - (toIso(a) * toIso(b)).matrix()).norm(), 1e-14);
    EXPECT_LT((a.inverse().getHomo() - toIso(a).inverse().matrix()).norm(), 1e-14);
    EXPECT_LT((a * v - toIso(a) * v).norm(), 1e-14);
    // Composing with the inverse must cancel both parts, which fails if the inverse negates the
    // position without also turning it into the inverted axes.
    EXPECT_TRUE((a * a.inverse()).isEqual(QzvFrame(), 1e-14, 1e-14));
    // Results carry zero stored angles whatever the operands held.
    a.setUserEulerAngleZYX(10, 20, 30);
    b.updateUserEulerAngle();
    EXPECT_TRUE((a * b).getUserEulerAngleZYX().isZero(0));
    EXPECT_TRUE(a.inverse().getUserEulerAngleZYX().isZero(0));
  }
}

TEST(QzvFrame, PoseDifference) {
  std::mt19937 rng(8);
  const QzvFrame a = randomFrame(rng);
  // The relative rotation is the identity here and has no axis; the result must be exactly zero
  // and not NaN.
  EXPECT_TRUE((a - a).isZero(0));

  // Rotations 180 degrees apart: the angle part has length pi.
  QzvFrame h = a;
  h.m_rot = a.m_rot * AngleAxisd(kPi, Vector3d(1, 2, -1).normalized()).toRotationMatrix();
  // Only the length is checked, because at a half turn the axis and its opposite describe the same
  // rotation.
  EXPECT_NEAR((h - a).tail<3>().norm(), kPi, 1e-12);

  for (int i = 0; i < 100; ++i) {
    const QzvFrame x = randomFrame(rng), o = randomFrame(rng);
    const Vector6d d = x - o;
    EXPECT_LT((d.head<3>() - (x.m_pos - o.m_pos)).norm(), 1e-15);
    // The relative turn is first found in o's axes and then carried by o.m_rot into the frame in
    // which both poses are given. That is why the check below applies it from the left.
    const AngleAxisd rel(o.m_rot.transpose() * x.m_rot);
    const Vector3d ref = o.m_rot * (rel.angle() * rel.axis());
    EXPECT_LT((d.tail<3>() - ref).norm(), 1e-12);
    // Turning o by the rotation vector gives x.
    const Matrix3d turned = AngleAxisd(d.tail<3>().norm(), d.tail<3>().normalized()).toRotationMatrix() * o.m_rot;
    EXPECT_LT((turned - x.m_rot).norm(), 1e-12);
  }
}

TEST(QzvFrame, RelativeVelocity) {
  std::mt19937 rng(9);
  for (int i = 0; i < 50; ++i) {
    const QzvFrame x = randomFrame(rng), o = randomFrame(rng);
    // Dividing by 4 ms magnifies rounding errors 250 times, so the tolerances below are wider than
    // those for the plain pose difference.
    const double dt = 0.004;
    const Vector6d v = x.computeRelativeVelocity(o, dt);
    // The position change is expressed in x's own axes, unlike the result of operator-, which
    // stays in the common frame.
    EXPECT_LT((v.head<3>() - x.m_rot.transpose() * (x.m_pos - o.m_pos) / dt).norm(), 1e-10);
    const AngleAxisd rel(x.m_rot.transpose() * o.m_rot);
    EXPECT_LT((v.tail<3>() - rel.angle() * rel.axis() / dt).norm(), 1e-9);
    // Over one second the norms are the distance and the rotation angle.
    const Vector6d one = x.computeRelativeVelocity(o, 1.0);
    EXPECT_NEAR(one.head<3>().norm(), x.computePosDistance(o), 1e-14);
    // angularDistance() returns the shorter way round, so the angular part must never describe a
    // turn of more than pi.
    EXPECT_NEAR(one.tail<3>().norm(), Quaterniond(x.m_rot).angularDistance(Quaterniond(o.m_rot)), 1e-12);
  }
}

TEST(QzvFrame, EulerAngleDistance) {
  QzvFrame a, b;
  // The angles lie on either side of the half turn. The plain difference from a to b is 358
  // degrees and must wrap to -2; swapping the frames flips the sign.
  a.setEulerAngleZYX(0, 0, -179 * k_deg2rad);
  b.setEulerAngleZYX(0, 0, 179 * k_deg2rad);
  // Confirms that the derived angles are still the ones entered, so the distances below really
  // cross the wrap.
  EXPECT_TRUE(a.getEulerAngleZYX().isApprox(Vector3d(0, 0, -179 * k_deg2rad), 1e-14));
  EXPECT_TRUE(a.computeEulerAngleDistance(b).isApprox(Vector3d(0, 0, -2 * k_deg2rad), 1e-12));
  EXPECT_TRUE(b.computeEulerAngleDistance(a).isApprox(Vector3d(0, 0, 2 * k_deg2rad), 1e-12));
  EXPECT_TRUE(a.computeEulerAngleDistance(a).isZero(0));
}

TEST(QzvFrame, IsEqualTolerances) {
  std::mt19937 rng(10);
  const QzvFrame a = randomFrame(rng);
  const QzvFrame copy = a;
  EXPECT_TRUE(a.isEqual(copy, 0.0, 0.0));

  // q and -q are the same rotation.
  const Vector4d q = Quaterniond(randomRotation(rng)).coeffs();
  QzvFrame p, n;
  // The coefficients come as x, y, z, w, so the last one moves to the front.
  p.setRotVec(Vector4d(q[3], q[0], q[1], q[2]));
  n.setRotVec(Vector4d(-q[3], -q[0], -q[1], -q[2]));
  // Each matrix entry is built from products of two components, in which the signs cancel, so even
  // zero limits must hold.
  EXPECT_TRUE(p.isEqual(n, 0.0, 0.0));

  // Both limits are inclusive; the position decides alone when it fails.
  QzvFrame shifted = a;
  shifted.m_pos += Vector3d(0.5, 0, 0);
  // The limit comes from the same function that isEqual() is measured against, so it can match to
  // the last bit; nextafter() then gives the next smaller double, which must fail.
  const double dist = shifted.computePosDistance(a);
  EXPECT_TRUE(shifted.isEqual(a, dist, 0.0));
  EXPECT_FALSE(shifted.isEqual(a, std::nextafter(dist, 0.0), 100.0));

  QzvFrame turned = a;
  turned.m_rot = a.m_rot * AngleAxisd(0.2, Vector3d::UnitZ()).toRotationMatrix();
  // The orientation measure is twice the shorter distance between the quaternions, trying both
  // signs because q and -q are one rotation.
  const double ori = 2.0 * std::min((turned.getQuatVec() - a.getQuatVec()).norm(),
                                    (turned.getQuatVec() + a.getQuatVec()).norm());
  // Unit quaternions a turn of t apart are 2 * sin(t / 4) from each other, so the measure is 4 *
  // sin(0.05), about 0.19992. For small turns it nearly equals the angle in radians.
  EXPECT_NEAR(ori, 4.0 * std::sin(0.2 / 4.0), 1e-12);
  // The positions are identical, so a zero position limit passes and the orientation alone
  // decides.
  EXPECT_TRUE(turned.isEqual(a, 0.0, ori));
  EXPECT_FALSE(turned.isEqual(a, 0.0, std::nextafter(ori, 0.0)));
}

TEST(QzvFrame, Orthonormalisation) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  for (int i = 0; i < 50; ++i) {
    const Matrix3d R = randomRotation(rng);
    // An orthonormal input comes back unchanged.
    QzvFrame f(Vector3d(1, 2, 3), R);
    f.orthonormalizeRotationMatrix();
    EXPECT_LT((f.m_rot - R).norm(), 1e-14);
    EXPECT_EQ(f.m_pos, Vector3d(1, 2, 3));

    // Scaled and skewed columns: classical Gram-Schmidt as the reference.
    Matrix3d M = R;
    // Uneven scaling plus noise of at most 0.05 per entry spoils lengths and right angles, yet
    // leaves the columns clearly independent, which Gram-Schmidt needs.
    M.col(0) *= 1.7;
    M.col(2) *= 0.4;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) M(r, c) += u(rng);
    Matrix3d G;
    // The column order matters: the first keeps its direction, the second loses its share along
    // the first, and the third its shares along both. A method that spread the correction evenly
    // would give another matrix.
    G.col(0) = M.col(0).normalized();
    G.col(1) = (M.col(1) - G.col(0).dot(M.col(1)) * G.col(0)).normalized();
    G.col(2) = (M.col(2) - G.col(0).dot(M.col(2)) * G.col(0) - G.col(1).dot(M.col(2)) * G.col(1)).normalized();
    f.m_rot = M;
    f.orthonormalizeRotationMatrix();
    EXPECT_LT((f.m_rot - G).norm(), 1e-12);
    EXPECT_TRUE((f.m_rot.transpose() * f.m_rot).isIdentity(1e-12));
  }
}

// Frame algebra runs many times in every control cycle: it allocates nothing.
TEST(QzvFrame, CycleOperationsAllocateNothing) {
  std::mt19937 rng(12);
  const QzvFrame a = randomFrame(rng), b = randomFrame(rng);
  QzvFrame acc;
  Vector6d diff = Vector6d::Zero();
  double sum = 0.0;
  acc = a * b;  // warm-up
  {
    // Random frames and the warm-up lie outside this scope, so only the cycle operations are
    // counted.
    qzv::test::AllocCounter c;
    for (int i = 0; i < 100; ++i) {
      acc = acc * a * b.inverse();
      diff += (acc - a) + acc.computeRelativeVelocity(b, 0.001);
      sum += acc.computePosDistance(b) + acc.computeEulerAngleDistance(a).sum() + (acc * a.m_pos).sum();
      sum += acc.isEqual(a, 0.1, 0.1) ? 1.0 : 0.0;
      QzvFrame t;
      t.setPoseVec(acc.getPoseVec());
      t.setRotVec(a.getQuatVec());
      // The quaternion comes from a proper rotation, so this exercises the accepting path.
      sum += t.setUnitRotVec(b.getQuatVec()) ? 1.0 : 0.0;
      t.setEulerAngleZYX(0.1, 0.2, 0.3);
      t.setUserEulerAngleZYX(10, 20, 30);
      t.setAxisAngleRotation(a.m_pos);
      t.orthonormalizeRotationMatrix();
      t.updateUserEulerAngle();
      sum += t.getHomo().sum() + t.getQuat().w();
      // acc feeds into the next pass; restoring it each time keeps rounding errors from building
      // up over the chained products.
      acc.orthonormalizeRotationMatrix();
    }
    EXPECT_EQ(c.count(), 0u);
  }
  // Reading the sums makes the results of the loop count and shows that no operation produced a
  // NaN or an infinity.
  EXPECT_TRUE(diff.allFinite());
  EXPECT_TRUE(std::isfinite(sum));
}
