#pragma once
// Spatial (Pluecker) transforms of a rigid transform with rotation E and
// translation r, acting on 6-vectors with the angular (moment) part first:
//   X(0) motion          [E, 0; [r]x E, E]
//   X(1) force           [E, [r]x E; 0, E]
//   X(2) inverse motion  [E^T, 0; ([r]x E)^T, E^T]
//   X(3) inverse force   [E^T, ([r]x E)^T; 0, E^T]
// All four are built block by block; nothing is inverted numerically.
// A plain value type (no virtual members): its layout is that of the rotation,
// the translation and the four matrices in this order.
#include <Eigen/Core>

namespace qzv {

class QzvSpatialTransform {
public:
  using Matrix6d = Eigen::Matrix<double, 6, 6>;

  // Unit rotation and zero translation, with the four matrices filled for them.
  QzvSpatialTransform() { init(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()); }

  void init(const Eigen::Matrix3d& E, const Eigen::Vector3d& r) {
    m_E = E;
    m_r = r;
    Eigen::Matrix3d rx;
    rx << 0.0, -r.z(), r.y(), r.z(), 0.0, -r.x(), -r.y(), r.x(), 0.0;
    const Eigen::Matrix3d rxE = rx * E;
    const Eigen::Matrix3d Et = E.transpose();
    const Eigen::Matrix3d rxEt = rxE.transpose();
    m_X[0] << E, Eigen::Matrix3d::Zero(), rxE, E;
    m_X[1] << E, rxE, Eigen::Matrix3d::Zero(), E;
    m_X[2] << Et, Eigen::Matrix3d::Zero(), rxEt, Et;
    m_X[3] << Et, rxEt, Eigen::Matrix3d::Zero(), Et;
  }

  const Eigen::Matrix3d& E() const { return m_E; }
  const Eigen::Vector3d& r() const { return m_r; }
  // Matrix i (0 to 3) of the list above.
  const Matrix6d& X(int i) const { return m_X[i]; }
  const Matrix6d& motion() const { return m_X[0]; }
  const Matrix6d& force() const { return m_X[1]; }
  const Matrix6d& motionInverse() const { return m_X[2]; }
  const Matrix6d& forceInverse() const { return m_X[3]; }

private:
  Eigen::Matrix3d m_E;
  Eigen::Vector3d m_r;
  Matrix6d m_X[4];
};

}  // namespace qzv
