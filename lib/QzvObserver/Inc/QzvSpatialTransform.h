#pragma once
// Spatial transform of a rotation E and a translation r with its four 6 x 6
// matrices: X0 = [E, 0; [r]x E, E], X1 = [E, [r]x E; 0, E] and their inverses
// X2 = [E^T, 0; -E^T [r]x, E^T], X3 = [E^T, -E^T [r]x; 0, E^T].
#include <Eigen/Core>

namespace qzv {

class QzvSpatialTransform {
public:
  using Matrix6d = Eigen::Matrix<double, 6, 6>;

  QzvSpatialTransform() { init(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero()); }

  void init(const Eigen::Matrix3d& E, const Eigen::Vector3d& r) {
    m_E = E;
    m_r = r;
    Eigen::Matrix3d rx;
    rx << 0.0, -r.z(), r.y(), r.z(), 0.0, -r.x(), -r.y(), r.x(), 0.0;
    const Eigen::Matrix3d Et = E.transpose();
    m_X[0] << E, Eigen::Matrix3d::Zero(), rx * E, E;
    m_X[1] << E, rx * E, Eigen::Matrix3d::Zero(), E;
    m_X[2] << Et, Eigen::Matrix3d::Zero(), -Et * rx, Et;
    m_X[3] << Et, -Et * rx, Eigen::Matrix3d::Zero(), Et;
  }

  const Eigen::Matrix3d& E() const { return m_E; }
  const Eigen::Vector3d& r() const { return m_r; }
  /// Matrix i (0 to 3) of the list above.
  const Matrix6d& X(int i) const { return m_X[i]; }

private:
  Eigen::Matrix3d m_E;
  Eigen::Vector3d m_r;
  Matrix6d m_X[4];
};

}  // namespace qzv
