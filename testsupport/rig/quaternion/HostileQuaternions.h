#pragma once
// The one table of quaternions from outside that every reader of one (a peer's
// reply, a file, a plan, an operator call) must refuse, and of those it must
// take, as (w, x, y, z); and the oracle for what a reader stores for a taken
// one: Eigen's own rotation of the normalised quaternion, orthonormal to 1e-12.
// Each library's tests run every case against each of its readers.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <limits>
#include <string>

#include <Eigen/Geometry>

namespace qzv::test {

struct QuatCase {
  const char* name;
  double w, x, y, z;
};

inline constexpr double k_quatNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double k_quatInf = std::numeric_limits<double>::infinity();

// Not rotations: no length, the wrong length (far off and just beyond the
// tolerance of 1e-3), not finite in each component, too large to square, and a
// denormal whose square is zero.
inline constexpr std::array<QuatCase, 18> k_hostileQuaternions = {{
    {"zero", 0.0, 0.0, 0.0, 0.0},
    {"twice unit length", 2.0, 0.0, 0.0, 0.0},
    {"a quarter of unit length", 0.25, 0.0, 0.0, 0.0},
    {"(1, 1, 1, 1)", 1.0, 1.0, 1.0, 1.0},
    {"just beyond the tolerance", 1.0015, 0.0, 0.0, 0.0},
    {"NaN w", k_quatNaN, 0.0, 0.0, 0.0},
    {"NaN x", 1.0, k_quatNaN, 0.0, 0.0},
    {"NaN y", 1.0, 0.0, k_quatNaN, 0.0},
    {"NaN z", 1.0, 0.0, 0.0, k_quatNaN},
    {"+inf w", k_quatInf, 0.0, 0.0, 0.0},
    {"-inf w", -k_quatInf, 0.0, 0.0, 0.0},
    {"+inf x", 0.0, k_quatInf, 0.0, 0.0},
    {"-inf y", 0.0, 0.0, -k_quatInf, 0.0},
    {"+inf z", 0.0, 0.0, 0.0, k_quatInf},
    {"huge", 3.4e125, 0.0, 0.0, 0.0},
    {"huge beyond squaring", 1.0e200, 0.0, 0.0, 0.0},
    {"denormal", 4.9e-324, 0.0, 0.0, 0.0},
    {"denormal in every component", 4.9e-324, 4.9e-324, 4.9e-324, 4.9e-324},
}};

// Rotations: unit quaternions, and one longer and one shorter than unit within
// the tolerance (as a file rounded to a few digits holds them).
inline constexpr std::array<QuatCase, 5> k_acceptedQuaternions = {{
    {"identity", 1.0, 0.0, 0.0, 0.0},
    {"unit (0.8, 0.36, 0.48, 0)", 0.8, 0.36, 0.48, 0.0},
    {"unit (0.5, -0.5, 0.5, 0.5)", 0.5, -0.5, 0.5, 0.5},
    {"9e-4 longer than unit", 0.8 * 1.0009, 0.36 * 1.0009, 0.48 * 1.0009, 0.0},
    {"9e-4 shorter than unit", 0.5 * 0.9991, -0.5 * 0.9991, 0.5 * 0.9991, 0.5 * 0.9991},
}};

// The rotation a reader stores for a taken case.
inline Eigen::Matrix3d expectedRotation(const QuatCase& c) {
  return Eigen::Quaterniond(c.w, c.x, c.y, c.z).normalized().toRotationMatrix();
}

// Largest entry of |R^T R - I|.
inline double orthonormalityError(const Eigen::Matrix3d& r) {
  return (r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
}

// A stored rotation is that of the normalised quaternion and orthonormal to 1e-12.
inline ::testing::AssertionResult storedRotationOf(const Eigen::Matrix3d& r, const QuatCase& c) {
  const double orth = orthonormalityError(r);
  const double off = (r - expectedRotation(c)).cwiseAbs().maxCoeff();
  if (orth <= 1e-12 && off <= 1e-9 && r.determinant() > 0.0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << c.name << ": max |R^T R - I| = " << orth << ", max |R - R(q/|q|)| = " << off
                                       << ", det R = " << r.determinant();
}

// A number as text that reads back as the same double ("nan", "inf", "-inf" for those).
inline std::string quatNumberText(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The case's four numbers "w x y z", joined by sep.
inline std::string quatText(const QuatCase& c, const char* sep = " ") {
  return quatNumberText(c.w) + sep + quatNumberText(c.x) + sep + quatNumberText(c.y) + sep + quatNumberText(c.z);
}

}  // namespace qzv::test
