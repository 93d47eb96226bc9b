#include "P3PSolver.h"

#include <cmath>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>

#include "QzvStatus.h"

namespace qzv {
namespace {
// Largest imaginary part, relative to the real part, of a root taken as real.
constexpr double k_realRootTol = 1e-4;
}  // namespace

P3PSolver::P3PSolver(const CameraIntrParams& cam) : m_cam(cam) {}

bool P3PSolver::calc(const FeaturePoints& F, const std::vector<Eigen::Vector3d>& O, QzvFrame& pose,
                     bool checkCoplanar) {
  if (F.size() < 4 || F.size() != O.size()) return false;
  if (checkCoplanar && !coplanarCheck(O)) {
    _QzvWarnHandler("image points should not be coplanar");
    return false;
  }
  std::array<Eigen::Vector2d, 4> pixels;
  for (size_t i = 0; i < 4; ++i) pixels[i] = F[i].imgPt;
  Candidates cands;
  if (!preCalc(pixels, O, cands) || cands.count == 0) return false;
  // A pose is reported only when one was written.
  return verify(cands, O, pixels, pose);
}

bool P3PSolver::coplanarCheck(const std::vector<Eigen::Vector3d>& O) const {
  if (O.size() < 4) return false;
  auto unit = [](const Eigen::Vector3d& v) {
    const double n = v.norm();
    return n > 0.0 ? Eigen::Vector3d(v / n) : Eigen::Vector3d::Zero();
  };
  const Eigen::Vector3d na = unit((O[1] - O[0]).cross(O[2] - O[0]));
  const Eigen::Vector3d nb = unit((O[1] - O[0]).cross(O[3] - O[0]));
  return 1.0 - std::abs(na.dot(nb)) >= 0.01;
}

bool P3PSolver::preCalc(const std::array<Eigen::Vector2d, 4>& K, const std::vector<Eigen::Vector3d>& O,
                        Candidates& cands) const {
  cands.count = 0;
  if (O.size() < 3) return false;
  const double AB = (O[1] - O[0]).norm(), BC = (O[2] - O[1]).norm(), CA = (O[0] - O[2]).norm();
  Eigen::Vector3d bv[3];
  for (int i = 0; i < 3; ++i) {
    bv[i] = Eigen::Vector3d((K[i](0) - m_cam.cx) / m_cam.fx, (K[i](1) - m_cam.cy) / m_cam.fy, 1.0).normalized();
  }
  const double p = 2.0 * bv[1].dot(bv[2]), q = 2.0 * bv[0].dot(bv[2]), r = 2.0 * bv[0].dot(bv[1]);
  const double p2 = p * p, q2 = q * q, r2 = r * r, pqr = p * q * r;
  if (std::abs(p2 + q2 + r2 - pqr - 4.0) < 1e-6) {
    _QzvWarnHandler("image points should not be coplanar");
    return false;
  }
  if (!(AB > 0.0)) return false;
  const double a = BC * BC / (AB * AB), b = CA * CA / (AB * AB);
  const double a2 = a * a, b2 = b * b, ab = a * b;
  const double A4 = a2 + b2 + 1 - 2 * a - 2 * b + ab * (2 - r2);
  const double A3 = q * (4 * a - 2 * (a2 + ab + 1 - b) + ab * r2) + p * r * (ab + b - b2);
  const double A2 = b2 * (p2 + r2 - 2) + q2 - b * (pqr + p2) - ab * (pqr + r2) + (q2 + 2) * (a2 - 2 * a) + 2;
  const double A1 = q * (b * (p2 - 2) + 2 * (ab - a2) + 4 * a - 2) + p * r * (b + ab - b2);
  const double A0 = a2 + b2 + 2 * (b - a - ab) + 1 - b * p2;
  if (std::abs(A4) < 1e-6) return false;
  const double t = p2 * (a - 1 + b) + r2 * (a - 1 - b) + pqr - a * pqr;
  const double b0 = b * t * t;
  if (std::abs(b0) < 1e-6) return false;

  Eigen::Matrix4d comp = Eigen::Matrix4d::Zero();
  comp(1, 0) = comp(2, 1) = comp(3, 2) = 1.0;
  comp(0, 3) = -A0 / A4;
  comp(1, 3) = -A1 / A4;
  comp(2, 3) = -A2 / A4;
  comp(3, 3) = -A3 / A4;
  const Eigen::EigenSolver<Eigen::Matrix4d> es(comp, false);
  const auto& ev = es.eigenvalues();

  const double r3 = r2 * r;
  const double c3 = r3 * (a2 + b2 + ab * (2 - r2) - 2 * a - 2 * b + 1);
  const double c2 = r3 * q * (4 * a + 2 * (b - a2) + ab * (r2 - 2) - 2) +
                    p * r2 * (a2 + b2 + 1 + 2 * (ab - a - b) + r2 * (b - b2));
  const double c1 = r3 * (q2 * (a2 - 2 * a + 1) + r2 * (b2 - ab) - 4 * a + 2 * (a2 - b2) + 2) +
                    r * p2 * (a2 + b2 + 2 * (ab - a - b) + 1) + p * q * r2 * (4 * a + 2 * (b - ab - a2) - 2 - b * r2);
  const double c0 = 2 * r3 * q * (ab + 2 * a - b - a2 - 1) +
                    p * r2 * (q2 - 4 * a + 2 * (a2 - b2) + b * r2 + q2 * (a2 - 2 * a) + 2) +
                    p2 * (p * (a2 + b2 + 2 * (ab - a - b) + 1) + 2 * q * r * (b + 2 * a - a2 - ab - 1));
  for (int k = 0; k < 4 && cands.count < 4; ++k) {
    // A double root (a symmetric view) comes out of the eigenvalue solver as a
    // pair with a tiny imaginary part: it is taken as real, once.
    if (ev(k).imag() < 0.0 || ev(k).imag() > k_realRootTol * std::abs(ev(k).real())) continue;
    const double x = ev(k).real();
    if (!(x > 0.0)) continue;
    const double x2 = x * x;
    const double F1 = (1 - a - b) * x2 + q * (a - 1) * x + 1 - a + b;
    const double F2 = c3 * x2 * x + c2 * x2 + c1 * x + c0;
    const double b1 = F1 * F2;
    if (!(b1 > 0.0)) continue;
    const double y = b1 / b0;
    const double v = x2 + y * y - r * x * y;
    if (!(v > 0.0)) continue;
    const double Z = AB / std::sqrt(v), X = x * Z, Y = y * Z;
    Eigen::Matrix3d m;
    m << X * bv[0], Y * bv[1], Z * bv[2];
    cands.m[cands.count++] = m;
  }
  return true;
}

bool P3PSolver::verify(const Candidates& cands, const std::vector<Eigen::Vector3d>& O,
                       const std::array<Eigen::Vector2d, 4>& K, QzvFrame& pose) const {
  const double xF = (K[3](0) - m_cam.cx) / m_cam.fx, yF = (K[3](1) - m_cam.cy) / m_cam.fy;
  double best = 2147483647.0;
  bool written = false;
  for (int i = 0; i < cands.count; ++i) {
    QzvFrame t;
    transObjToCam(cands.m[i], O, t);
    const Eigen::Vector3d pc = t * O[3];
    const double err = std::sqrt(std::pow(xF - pc(0) / pc(2), 2) + std::pow(yF - pc(1) / pc(2), 2));
    if (err < best) {
      pose = t;
      best = err;
      written = true;
    }
  }
  return written;
}

void P3PSolver::transObjToCam(Eigen::Matrix3d M, const std::vector<Eigen::Vector3d>& O, QzvFrame& pose) const {
  pose.clear();
  const Eigen::Vector3d ac = M.col(0), bc = M.col(1), cc = M.col(2);
  const Eigen::Vector3d ec = (bc - ac).normalized(), uc = (cc - ac).normalized(), nc = ec.cross(uc);
  const Eigen::Vector3d eo = (O[1] - O[0]).normalized(), uo = (O[2] - O[0]).normalized(), no = eo.cross(uo);
  Eigen::Matrix3d mc, mo;
  mc << uc, nc, ec;
  mo << uo, no, eo;
  pose.m_rot = mc * mo.inverse();
  pose.orthonormalizeRotationMatrix();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  for (int i = 0; i < 3; ++i) t += M.col(i) - pose.m_rot * O[i];
  pose.m_pos = t / 3.0;
}

}  // namespace qzv
