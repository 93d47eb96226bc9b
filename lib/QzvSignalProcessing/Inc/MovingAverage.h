#pragma once
// Mean of the last N samples, sample by sample; and its pose form, which
// aligns quaternion signs before averaging and hands out a unit quaternion.
#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvStatus.h"

namespace qzv {

template <typename T>
class MovingAverage {
public:
  virtual ~MovingAverage() = default;

  // Window length n (> 0). A window that holds more samples than the new
  // length drops its oldest ones, so the next means are over the last n.
  virtual QzvSt init(unsigned int n) {
    if (n == 0) {
      return _QZV_ERROR(QZV_FAULT, "data size cannot be zero");
    }
    m_winLen = n;
    if (m_window.size() > n) {
      m_window.erase(m_window.begin(), m_window.begin() + static_cast<std::ptrdiff_t>(m_window.size() - n));
      m_sum = m_window.front();
      for (std::size_t i = 1; i < m_window.size(); ++i) m_sum += m_window[i];
    }
    m_window.reserve(n);
    return QZV_OK;
  }

  // Adds one sample and writes the mean of the window.
  virtual QzvSt run(const T& in, T* out) {
    _QZV_ASSERT(out != nullptr);
    if (m_window.empty()) {
      m_sum = in;
      *out = in;
      m_window.push_back(in);
    } else if (m_window.size() < m_winLen) {
      m_sum += in;
      m_window.push_back(in);
      *out = m_sum * (1.0 / static_cast<double>(m_window.size()));
    } else {
      m_sum = m_sum - m_window.front() + in;
      m_window.erase(m_window.begin());
      m_window.push_back(in);
      *out = m_sum * (1.0 / static_cast<double>(m_winLen));
    }
    m_lastOutput = *out;
    return QZV_OK;
  }

  // Empties the window (its storage is kept): the next sample starts a new mean.
  void reset() {
    m_window.clear();
    m_sum = T::Zero();
    m_lastOutput = T::Zero();
  }

  unsigned int getWindowLength() const { return m_winLen; }
  const std::vector<T>& getWindow() const { return m_window; }
  const T& getLastOutput() const { return m_lastOutput; }

protected:
  unsigned int m_winLen = 0;
  std::vector<T> m_window;
  T m_sum = T::Zero();
  T m_lastOutput = T::Zero();
};

// Poses as (x, y, z, qw, qx, qy, qz).
class MovingAveragePose : public MovingAverage<Vector7d> {
public:
  using MovingAverage<Vector7d>::run;

  // Negates the sample's quaternion when that brings it closer to the newest
  // sample in the window (which must not be empty).
  void correctQuatSign(Vector7d& sample) const;
  // Mean position and the normalised mean of the sign-aligned quaternions.
  QzvSt run(const Vector7d& in, Vector7d* out) override;
  virtual QzvSt run(const QzvFrame& in, QzvFrame* out);
};

}  // namespace qzv
