// Rotation and quaternion maths; Eigen's AngleAxis/Quaternion serve as the
// independent reference for rotations.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "QzvAllocCounter.h"
#include "QzvLogCapture.h"
#include "QzvMathDefs.h"

using namespace qzv;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using Eigen::Vector4d;
using Eigen::VectorXd;

namespace {

constexpr double kPi = 3.14159265358979323846;

Quaterniond axisAngle(double angle, const Vector3d& axis) { return Quaterniond(Eigen::AngleAxisd(angle, axis.normalized())); }

Quaterniond randomUnitQuat(std::mt19937& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  Quaterniond q(n(rng), n(rng), n(rng), n(rng));
  q.normalize();
  return q;
}

Vector3d randomVec(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  return Vector3d(u(rng), u(rng), u(rng));
}

// Same rotation: q1 = +-q2.
void expectSameRotation(const Quaterniond& q1, const Quaterniond& q2, double tol) {
  const double d = std::min((q1.coeffs() - q2.coeffs()).norm(), (q1.coeffs() + q2.coeffs()).norm());
  EXPECT_LT(d, tol) << "q1 " << q1.coeffs().transpose() << " q2 " << q2.coeffs().transpose();
}

double cubicValue(double a, double b, double c, double x) { return ((x + a) * x + b) * x + c; }

}  // namespace

// ---- Vectors and rotations -------------------------------------------------

TEST(MathDefs, VectorAngle) {
  const struct {
    Vector3d a, b;
    double expected;
  } cases[] = {
      {{1, 0, 0}, {0, 2, 0}, kPi / 2},
      {{1, 2, 3}, {1, 2, 3}, 0.0},
      {{1, 2, 3}, {0, 0, 0}, 0.0},
      {{1, 0, 0}, {-3, 0, 0}, kPi},
      {{1, 0, 0}, {1, 1, 0}, kPi / 4},
  };
  for (const auto& c : cases) EXPECT_NEAR(_ComputeVectorAngle(c.a, c.b), c.expected, 1e-15);
}

TEST(MathDefs, RotationBetweenVectorsMatchesEigen) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    const Vector3d a = randomVec(rng), b = randomVec(rng);
    const Eigen::Matrix3d R = _ComputeRotationMatrix(a, b);
    const Eigen::Matrix3d ref = Quaterniond::FromTwoVectors(a, b).toRotationMatrix();
    EXPECT_LT((R - ref).norm(), 1e-12) << i;
  }
  // Parallel vectors and zero vectors give the unit matrix.
  EXPECT_TRUE(_ComputeRotationMatrix({1, 2, 3}, {2, 4, 6}).isApprox(Eigen::Matrix3d::Identity(), 1e-15));
  EXPECT_TRUE(_ComputeRotationMatrix({0, 0, 0}, {1, 0, 0}).isIdentity(0));
}

// Antiparallel vectors have no common normal; the result must still be a
// proper rotation that turns a onto b.
TEST(MathDefs, RotationBetweenAntiparallelVectors) {
  const Vector3d cases[] = {{1, 0, 0}, {0, 0, -2}, {1, 2, 3}, {0, 1e-3, 5}};
  for (const Vector3d& a : cases) {
    const Vector3d b = -2.5 * a;
    const Eigen::Matrix3d R = _ComputeRotationMatrix(a, b);
    EXPECT_TRUE((R * R.transpose()).isIdentity(1e-12)) << a.transpose();
    EXPECT_NEAR(R.determinant(), 1.0, 1e-12);
    EXPECT_LT((R * a.normalized() - b.normalized()).norm(), 1e-12) << a.transpose();
  }
}

TEST(MathDefs, SkewSymmetricMatrix) {
  std::mt19937 rng(3);
  for (int i = 0; i < 20; ++i) {
    const Vector3d v = randomVec(rng), u = randomVec(rng);
    EXPECT_LT((_SkewSymmetricMatrix(v) * u - v.cross(u)).norm(), 1e-14);
    const Eigen::Vector3f vf = v.cast<float>(), uf = u.cast<float>();
    EXPECT_LT((_SkewSymmetricMatrix(vf) * uf - vf.cross(uf)).norm(), 1e-5f);
  }
}

// ---- Quaternion distances and tests ---------------------------------------

TEST(MathDefs, QuaternionDistance) {
  const Vector4d id(1, 0, 0, 0), halfTurnX(0, 1, 0, 0);
  EXPECT_NEAR(_ComputeQuatDistanceVec(id, halfTurnX), 2.0 * std::sqrt(2.0), 1e-15);
  EXPECT_EQ(_ComputeQuatDistanceVec(id, -id), 0.0);
  // For unit quaternions the distance is 4 sin(theta/4), theta the rotation
  // angle between them.
  std::mt19937 rng(11);
  for (int i = 0; i < 100; ++i) {
    const Quaterniond q1 = randomUnitQuat(rng), q2 = randomUnitQuat(rng);
    const double theta = q1.angularDistance(q2);
    EXPECT_NEAR(_ComputeQuatDistance(q1, q2), 4.0 * std::sin(theta / 4.0), 1e-12);
    EXPECT_NEAR(_ComputeQuatDistance(q1, Quaterniond(-q1.coeffs())), 0.0, 1e-15);
  }
}

TEST(MathDefs, IsUnitQuaternion) {
  EXPECT_TRUE(_IsUnitQuaternion(Quaterniond(1, 0, 0, 0)));
  EXPECT_TRUE(_IsUnitQuaternion(axisAngle(1.0, {1, 2, 3})));
  EXPECT_FALSE(_IsUnitQuaternion(Quaterniond(1.000001, 0, 0, 0)));
  EXPECT_FALSE(_IsUnitQuaternion(Quaterniond(0, 0, 0, 0)));
}

// ---- Quaternion algebra ----------------------------------------------------

TEST(MathDefs, LogExpPow) {
  const Quaterniond logId = _QuaternionLogarithm(Quaterniond::Identity());
  EXPECT_TRUE(logId.coeffs().isZero(0));
  EXPECT_TRUE(_QuaternionExponential(Quaterniond(0, 0, 0, 0)).coeffs().isApprox(Quaterniond::Identity().coeffs()));
  expectSameRotation(_QuaternionPow(axisAngle(kPi / 2, {0, 0, 1}), 0.5), axisAngle(kPi / 4, {0, 0, 1}), 1e-15);
  // A unit quaternion whose w exceeds 1 by rounding has a zero logarithm, not NaN.
  const Quaterniond nearId(1.0 + 2e-16, 1e-17, 0, 0);
  EXPECT_TRUE(_QuaternionLogarithm(nearId).coeffs().allFinite());

  std::mt19937 rng(5);
  for (int i = 0; i < 100; ++i) {
    Quaterniond q = randomUnitQuat(rng);
    // exp(log q) = q, and q^t follows Eigen's slerp from the identity when q
    // lies on the shorter arc.
    EXPECT_LT((_QuaternionExponential(_QuaternionLogarithm(q)).coeffs() - q.coeffs()).norm(), 1e-12);
    if (q.w() < 0) q.coeffs() = -q.coeffs();
    const double t = std::uniform_real_distribution<double>(-1.0, 2.0)(rng);
    const Quaterniond ref = Quaterniond::Identity().slerp(t, q);
    EXPECT_LT((_QuaternionPow(q, t).coeffs() - ref.coeffs()).norm(), 1e-12);
  }
}

TEST(MathDefs, CoefficientWiseOperators) {
  const Quaterniond a(1, 2, 3, 4), b(0.5, -1, 2, 8);
  const Vector4d ac = a.coeffs(), bc = b.coeffs();
  EXPECT_EQ((a + b).coeffs(), Vector4d(ac + bc));
  EXPECT_EQ((a - b).coeffs(), Vector4d(ac - bc));
  EXPECT_EQ((-a).coeffs(), Vector4d(-ac));
  EXPECT_EQ((a * 2.0).coeffs(), Vector4d(2.0 * ac));
  EXPECT_EQ((a / 2.0).coeffs(), Vector4d(0.5 * ac));
  // The product of two quaternions stays the Hamilton product.
  EXPECT_TRUE((a * b).coeffs().isApprox((Eigen::Quaterniond(a) * Eigen::Quaterniond(b)).coeffs()));
  EXPECT_EQ((_PureQuaternion({1, 2, 3})).coeffs(), Vector4d(1, 2, 3, 0));
}

// ---- Interpolation ---------------------------------------------------------

TEST(MathDefs, InterpolateQuaternionFollowsEigenSlerp) {
  const Quaterniond id = Quaterniond::Identity(), z90 = axisAngle(kPi / 2, {0, 0, 1});
  expectSameRotation(_InterpolateQuaternion(id, z90, 0.5), axisAngle(kPi / 4, {0, 0, 1}), 1e-15);
  expectSameRotation(_InterpolateQuaternion(id, Quaterniond(-z90.coeffs()), 0.5), axisAngle(kPi / 4, {0, 0, 1}),
                     1e-15);
  std::mt19937 rng(13);
  for (int i = 0; i < 200; ++i) {
    const Quaterniond q1 = randomUnitQuat(rng), q2 = randomUnitQuat(rng);
    const double t = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    EXPECT_LT((_InterpolateQuaternion(q1, q2, t).coeffs() - q1.slerp(t, q2).coeffs()).norm(), 1e-12);
  }
  // Equal inputs blend linearly.
  EXPECT_TRUE(_InterpolateQuaternion(z90, z90, 0.3).coeffs().isApprox(z90.coeffs()));
}

TEST(MathDefs, SlerpQuaternionArcs) {
  const Quaterniond id = Quaterniond::Identity();
  // Dot product -0.5: 240 degrees about Z as passed, or -120 degrees the short way.
  const Quaterniond q2(-0.5, 0, 0, std::sqrt(3.0) / 2);
  expectSameRotation(_SlerpQuaternion(id, q2, 0.5, false), axisAngle(2 * kPi / 3, {0, 0, 1}), 1e-12);
  expectSameRotation(_SlerpQuaternion(id, q2, 0.5, true), axisAngle(-kPi / 3, {0, 0, 1}), 1e-12);

  // Nearly equal: the plain linear blend, not normalised.
  const Quaterniond qa(1, 0, 0, 0);
  const Quaterniond qb(0.999995, std::sqrt(1 - 0.999995 * 0.999995), 0, 0);
  const Quaterniond lin = _SlerpQuaternion(qa, qb, 0.5, true);
  EXPECT_TRUE(lin.coeffs().isApprox(0.5 * (qa.coeffs() + qb.coeffs()), 1e-15));
  EXPECT_LT(lin.norm(), 1.0);
  // Identical inputs return q1 unchanged.
  EXPECT_EQ(_SlerpQuaternion(qa, qa, 0.3, false).coeffs(), qa.coeffs());
  const Quaterniond q = axisAngle(0.7, {1, 1, 0});
  EXPECT_TRUE(_SlerpQuaternion(q, q, 0.3, false).coeffs().isApprox(q.coeffs(), 1e-15));

  std::mt19937 rng(17);
  for (int i = 0; i < 100; ++i) {
    const Quaterniond a = randomUnitQuat(rng), b = randomUnitQuat(rng);
    const double t = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    // The shorter arc may come out with the opposite sign to Eigen's (it
    // negates q1 where Eigen negates q2): the same rotation.
    expectSameRotation(_SlerpQuaternion(a, b, t, true), a.slerp(t, b), 1e-12);
  }
}

TEST(MathDefs, SquadEndsAndDerivative) {
  std::mt19937 rng(19);
  for (int i = 0; i < 30; ++i) {
    const Quaterniond q1 = randomUnitQuat(rng), q2 = randomUnitQuat(rng), s1 = randomUnitQuat(rng),
                      s2 = randomUnitQuat(rng);
    EXPECT_LT((_SquadQuaternion(q1, q2, s1, s2, 0.0).coeffs() - q1.coeffs()).norm(), 1e-12);
    EXPECT_LT((_SquadQuaternion(q1, q2, s1, s2, 1.0).coeffs() - q2.coeffs()).norm(), 1e-12);
    // The derivative agrees with a central difference of the squad curve,
    // also for keys about different axes.
    for (double t : {0.1, 0.35, 0.5, 0.8}) {
      const double h = 1e-6;
      const Vector4d fd =
          (_SquadQuaternion(q1, q2, s1, s2, t + h).coeffs() - _SquadQuaternion(q1, q2, s1, s2, t - h).coeffs()) /
          (2 * h);
      const Vector4d an = _SquadFirstDerivative(q1, q2, s1, s2, t).coeffs();
      EXPECT_LT((an - fd).norm(), 1e-6 * (1.0 + fd.norm())) << "case " << i << " t " << t;
    }
  }
  // Keys about one axis: squad stays on that axis, and so does its rate.
  const Vector3d z(0, 0, 1);
  const Quaterniond d =
      _SquadFirstDerivative(axisAngle(0.3, z), axisAngle(1.1, z), axisAngle(0.5, z), axisAngle(0.9, z), 0.4);
  EXPECT_EQ(d.x(), 0.0);
  EXPECT_EQ(d.y(), 0.0);
}

// ---- Scalar functions ------------------------------------------------------

TEST(MathDefs, Rounding) {
  const struct {
    double x;
    int round, floor;
  } cases[] = {{2.5, 3, 2}, {-2.5, -3, -3}, {-0.5, -1, -1}, {0.49, 0, 0}, {-0.49, 0, -1}, {7.0, 7, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(_RoundToInt(c.x), c.round) << c.x;
    EXPECT_EQ(_FloorToInt(c.x), c.floor) << c.x;
    EXPECT_EQ(_RoundToInt(static_cast<float>(c.x)), c.round) << c.x;
    EXPECT_EQ(_FloorToInt(static_cast<float>(c.x)), c.floor) << c.x;
  }
  // Out of the int range: saturated, never undefined.
  EXPECT_EQ(_RoundToInt(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(_FloorToInt(-1e300), std::numeric_limits<int>::min());
  EXPECT_EQ(_RoundToInt(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(MathDefs, Wrap) {
  const struct {
    double x, lo, hi, expected;
  } cases[] = {{7, 0, 5, 2}, {-1, 0, 5, 4}, {5, 0, 5, 5}, {0, 0, 5, 0}, {-5, 0, 5, 0}, {10, 0, 5, 5},
               {12.5, 0, 5, 2.5}, {3 * kPi, -kPi, kPi, kPi}, {-3 * kPi, -kPi, kPi, -kPi}, {1e9 + 0.25, 0, 1, 0.25}};
  for (const auto& c : cases) EXPECT_NEAR(_Wrap(c.x, c.lo, c.hi), c.expected, 1e-12) << c.x;

  // Against plain stepping for ordinary values.
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> u(-50.0, 50.0);
  for (int i = 0; i < 500; ++i) {
    const double lo = u(rng) / 10, hi = lo + 0.5 + std::abs(u(rng)) / 10, x = u(rng);
    double ref = x;
    if (ref > hi) {
      while (ref > hi) ref -= hi - lo;
    } else {
      while (ref < lo) ref += hi - lo;
    }
    const double got = _Wrap(x, lo, hi);
    EXPECT_NEAR(got, ref, 1e-9);
    EXPECT_GE(got, lo);
    EXPECT_LE(got, hi);
  }
  // Far more steps than could be taken one by one.
  const double far = _Wrap(1e300, 0, 1e-300);
  EXPECT_GE(far, 0.0);
  EXPECT_LE(far, 1e-300);
  // A value or range that cannot be wrapped comes back unchanged instead of
  // stepping forever.
  EXPECT_EQ(_Wrap(7, 5, 5), 7);
  EXPECT_EQ(_Wrap(std::numeric_limits<double>::infinity(), 0, 1), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(_Wrap(std::numeric_limits<double>::quiet_NaN(), 0, 1)));
}

TEST(MathDefs, SmoothstepAndFactorial) {
  EXPECT_EQ(_Smoothstep(0, 1, 0.5), 0.5);
  EXPECT_EQ(_Smoothstep(0, 1, -0.1), 0.0);
  EXPECT_EQ(_Smoothstep(0, 1, 1.1), 1.0);
  EXPECT_NEAR(_Smoothstep(2, 4, 2.5), 0.15625, 1e-15);

  std::uint32_t ref = 1;
  for (std::uint32_t n = 0; n <= 40; ++n) {
    if (n > 1) ref *= n;
    EXPECT_EQ(_Factorial(n), ref) << n;
  }
  EXPECT_EQ(_Factorial(5), 120u);
  EXPECT_EQ(_Factorial(12), 479001600u);
  EXPECT_EQ(_Factorial(4000000000u), 0u);
}

TEST(MathDefs, SoftNorm) {
  EXPECT_EQ(_SoftNorm(VectorXd(), 1.0).size(), 0);
  const VectorXd zero = _SoftNorm(VectorXd::Zero(3), 0.0);
  EXPECT_TRUE(zero.allFinite());
  EXPECT_TRUE(zero.isZero(0));
  const VectorXd v = (VectorXd(2) << 3, 4).finished();
  const double b = 1.0 + 1e-9;
  EXPECT_TRUE(_SoftNorm(v, -1.0).isApprox(v / (5.0 + std::log(1.0 + std::exp(-10.0 * b)) / b), 1e-14));
  // Far from zero it normalises.
  const VectorXd big = (VectorXd(3) << 300, 0, 400).finished();
  EXPECT_TRUE(_SoftNorm(big, 1.0).isApprox(big / 500.0, 1e-12));
}

// ---- Vectors of any length -------------------------------------------------

TEST(MathDefs, ElementWiseComparisons) {
  const VectorXd a12 = (VectorXd(2) << 1, 2).finished(), a11 = (VectorXd(2) << 1, 1).finished();
  EXPECT_TRUE(a12 > a11);
  EXPECT_FALSE(a12 < a11);
  EXPECT_TRUE(a11 < a12);
  EXPECT_TRUE(a12 > a12);
  EXPECT_TRUE(a12 < a12);
  EXPECT_TRUE(VectorXd() > VectorXd());
  const VectorXd mixed = (VectorXd(2) << 0, 3).finished();
  EXPECT_FALSE(mixed > a12);
  EXPECT_FALSE(mixed < a12);
}

TEST(MathDefsDeathTest, ComparisonOfDifferentSizesEndsTheProcess) {
  // A child started afresh: one forked from this process would inherit the threads of earlier
  // tests (the logger's), which its assertion report waits for at its end.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const VectorXd a = VectorXd::Zero(2), b = VectorXd::Zero(3);
  // The assertion report goes to the console (standard output), sent to the captured stderr here.
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        (void)(a > b);
      },
      "Assert Condition : lhs.size\\(\\) == rhs.size\\(\\)");
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        (void)(a < b);
      },
      "Assert Condition : lhs.size\\(\\) == rhs.size\\(\\)");
}

TEST(MathDefs, IsEqualWithinTolerance) {
  qzv::test::initTestLogger();
  const VectorXd a = (VectorXd(3) << 1, 2, 3).finished();
  EXPECT_FALSE(_IsEqualWithinTolerance(a, a, 0.0));
  EXPECT_TRUE(_IsEqualWithinTolerance(a, a, 1e-12));
  const VectorXd b = (VectorXd(3) << 1, 2, 3.5).finished();
  EXPECT_FALSE(_IsEqualWithinTolerance(a, b, 0.5));
  EXPECT_TRUE(_IsEqualWithinTolerance(a, b, 0.5000001));
  EXPECT_FALSE(_IsEqualWithinTolerance(a, VectorXd::Zero(2), 1e9));
  EXPECT_EQ(qzv::test::waitForEntry("Vector sizes unequal.").level, "error");
}

TEST(MathDefs, FindNonZeroElements) {
  // Column-major triplets in storage order, compressed and uncompressed.
  Eigen::SparseMatrix<double> m(3, 4);
  m.insert(2, 0) = 1.5;
  m.insert(0, 0) = -2.0;
  m.insert(1, 3) = 4.0;
  m.insert(0, 2) = 0.0;  // an explicitly stored zero is a stored entry
  const std::vector<std::tuple<int, int, double>> expected = {{0, 0, -2.0}, {2, 0, 1.5}, {0, 2, 0.0}, {1, 3, 4.0}};
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "uncompressed");
    if (compress) m.makeCompressed();
    ASSERT_EQ(m.isCompressed(), compress);
    Eigen::VectorXi r(7), c;
    VectorXd v;
    _FindNonZeroElements(m, &r, &c, &v);
    ASSERT_EQ(r.size(), 4);
    ASSERT_EQ(c.size(), 4);
    ASSERT_EQ(v.size(), 4);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(r[k], std::get<0>(expected[k]));
      EXPECT_EQ(c[k], std::get<1>(expected[k]));
      EXPECT_EQ(v[k], std::get<2>(expected[k]));
    }
  }
}

TEST(MathDefsDeathTest, FindNonZeroElementsWithNullOutputEndsTheProcess) {
  // A child started afresh: one forked from this process would inherit the threads of earlier
  // tests (the logger's), which its assertion report waits for at its end.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Eigen::SparseMatrix<double> m(2, 2);
  Eigen::VectorXi r, c;
  EXPECT_DEATH(
      {
        ::dup2(2, 1);
        _FindNonZeroElements(m, &r, &c, nullptr);
      },
      "Assert Condition : vs != nullptr");
}

// ---- Cubic equation --------------------------------------------------------

TEST(MathDefs, CubicRootsWorkedExamples) {
  const struct {
    const char* what;
    double a, b, c;
    std::vector<double> expected;  // in output order
  } cases[] = {
      {"1, 2, 3", -6, 11, -6, {1, 2, 3}},
      {"single root 2", 0, 0, -8, {2}},
      {"a = b = c = 0: triple root 0", 0, 0, 0, {0, 0, 0}},
      {"(x - 1)^3", -3, 3, -1, {1, 1, 1}},
      {"(x + 2)^3", 6, 12, 8, {-2, -2, -2}},
      {"x (x^2 + 1): R = 0 with one real root", 0, 1, 0, {0}},
      {"(x - 1)(x^2 + 1)", -1, 1, -1, {1}},
      {"(x - 1)^3 + (x - 1): R = 0 after the shift", -3, 4, -2, {1}},
      {"(x - 3)(x^2 + 2x + 5)", -1, -1, -15, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> roots = {42, 43, 44, 45};  // cleared first
    _CubicEquationRealRoots(c.a, c.b, c.c, &roots);
    ASSERT_EQ(roots.size(), c.expected.size());
    for (std::size_t i = 0; i < roots.size(); ++i) EXPECT_NEAR(roots[i], c.expected[i], 1e-7) << i;
  }
}

// Repeated roots push the arccos argument onto its bounds; every root must
// stay finite and solve the equation.
TEST(MathDefs, CubicRootsRepeatedRootsStayFinite) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  std::vector<double> roots;
  for (int i = 0; i < 2000; ++i) {
    const double r1 = u(rng), r2 = (i % 2) ? r1 : u(rng), r3 = (i % 3 == 0) ? r1 : u(rng);
    const double a = -(r1 + r2 + r3), b = r1 * r2 + r1 * r3 + r2 * r3, c = -r1 * r2 * r3;
    _CubicEquationRealRoots(a, b, c, &roots);
    ASSERT_FALSE(roots.empty());
    for (double x : roots) {
      ASSERT_TRUE(std::isfinite(x)) << r1 << " " << r2 << " " << r3;
      const double scale = 1.0 + std::abs(a) * x * x + std::abs(b * x) + std::abs(c) + std::abs(x * x * x);
      EXPECT_LT(std::abs(cubicValue(a, b, c, x)), 1e-5 * scale) << r1 << " " << r2 << " " << r3;
    }
  }
  // One-root case with R = 0 exactly: x^3 + 3x = 0.
  _CubicEquationRealRoots(0, 3, 0, &roots);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0], 0.0);
}

TEST(MathDefs, CubicRootsNullOutputIsReported) {
  qzv::test::initTestLogger();
  _CubicEquationRealRoots(1, 2, 3, nullptr);
  EXPECT_EQ(qzv::test::waitForEntry("solution pointer did not initialize!").level, "error");
}

// The quaternion functions run in the control cycle.
TEST(MathDefs, QuaternionFunctionsAllocateNothing) {
  const Quaterniond q1 = axisAngle(0.3, {1, 2, 3}), q2 = axisAngle(1.2, {0, 1, -1}), s1 = axisAngle(0.5, {1, 0, 0}),
                    s2 = axisAngle(0.9, {0, 0, 1});
  std::vector<double> roots;
  roots.reserve(3);
  Vector4d acc = Vector4d::Zero();
  double sum = 0;
  {
    qzv::test::AllocCounter c;
    for (int i = 0; i < 50; ++i) {
      const double t = i / 50.0;
      acc += _InterpolateQuaternion(q1, q2, t).coeffs() + _SlerpQuaternion(q1, q2, t, true).coeffs();
      acc += _SquadQuaternion(q1, q2, s1, s2, t).coeffs() + _SquadFirstDerivative(q1, q2, s1, s2, t).coeffs();
      acc += _QuaternionPow(q1, t).coeffs();
      sum += _ComputeQuatDistance(q1, q2) + _ComputeVectorAngle(q1.vec(), q2.vec()) +
             _ComputeRotationMatrix(q1.vec(), q2.vec()).trace() + _Wrap(10.0 * t, -0.5, 0.5);
      _CubicEquationRealRoots(-6, 11, -6 + t, &roots);
      sum += roots[0];
    }
    EXPECT_EQ(c.count(), 0u);
  }
  EXPECT_TRUE(acc.allFinite());
  EXPECT_TRUE(std::isfinite(sum));
}
