/*
 * Averages poses held as seven numbers, position then quaternion, over a moving window.
 */
#include "MovingAverage.h"

namespace qzv {

// q and -q are the same rotation but would cancel in a mean, so the sign nearer to the window's
// last entry is taken: with (0, 0, 0, 1) there, (0, 0, 0, -1) is flipped. The window must not be
// empty.
void MovingAveragePose::correctQuatSign(Vector7d& sample) const {
  const Eigen::Vector4d p = m_window.back().segment<4>(3);
  const Eigen::Vector4d q = sample.segment<4>(3);
  if ((p - q).norm() > (p + q).norm()) {
    sample.segment<4>(3) = -q;
  }
}

QzvSt MovingAveragePose::run(const Vector7d& in, Vector7d* out) {
  _QZV_ASSERT(out != nullptr);
  Vector7d sample = in;
  if (!m_window.empty()) {
    correctQuatSign(sample);
  }
  const QzvSt st = MovingAverage<Vector7d>::run(sample, out);
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  // The component-wise mean of unit quaternions is shorter than 1; a pose
  // needs a unit quaternion.
  const double norm = out->segment<4>(3).norm();
  if (norm > 1e-12) {
    out->segment<4>(3) /= norm;
  }
  m_lastOutput = *out;
  return QZV_OK;
}

QzvSt MovingAveragePose::run(const QzvFrame& in, QzvFrame* out) {
  _QZV_ASSERT(out != nullptr);
  Vector7d mean;
  const QzvSt st = run(in.getPoseVec(), &mean);
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  out->setPoseVec(mean);
  return QZV_OK;
}

}  // namespace qzv
