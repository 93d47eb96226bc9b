#pragma once
// Linear interpolation of samples y(x), on a uniform grid or at given points.
#include <cmath>
#include <vector>

#include "QzvStatus.h"

namespace qzv {

template <typename T>
class Interpolation {
public:
  virtual ~Interpolation() = default;

  // Refers to the two sequences (not copied); they must stay alive and
  // unchanged while this object uses them.
  QzvSt setData(const std::vector<T>& x, const std::vector<T>& y) {
    if (x.size() != y.size()) {
      return _QZV_ERROR(QZV_FAULT, "Data x and y vectors have different size: {:d} and {:d}.", x.size(), y.size());
    }
    m_x = &x;
    m_y = &y;
    return QZV_OK;
  }

  QzvSt checkData() const {
    if (m_x == nullptr || m_y == nullptr) {
      return _QZV_ERROR(QZV_FAULT, "Data have not been set yet.");
    }
    if (m_x->size() < 2) {
      return _QZV_ERROR(QZV_FAULT, "at least two data points are needed for interpolation, got {:d}", m_x->size());
    }
    return QZV_OK;
  }

  // Resamples y(x) on the grid x[0], x[0] + step, ... up to x[last].
  QzvSt getLinear(const std::vector<T>& x, const std::vector<T>& y, T step, std::vector<T>& out) {
    QzvSt st = setData(x, y);
    if (st != QZV_OK) {
      return _QZV_ERROR(st);
    }
    st = checkData();
    if (st != QZV_OK) {
      return _QZV_ERROR(st);
    }
    if (!(step > T(0))) {
      return _QZV_ERROR(QZV_FAULT, "interpolation step should be greater than 0.0");
    }
    std::vector<T> grid;
    const T end = x.back() + T(1e-9);
    for (T q = x.front(); q < end; q += step) {
      grid.push_back(q);
    }
    st = getLinear(grid, out);
    if (st != QZV_OK) {
      return _QZV_ERROR(st);
    }
    return QZV_OK;
  }

  // Interpolated values at the query points (extrapolated along the first or
  // last segment outside the data).
  QzvSt getLinear(const std::vector<T>& queries, std::vector<T>& out) {
    const QzvSt st = checkData();
    if (st != QZV_OK) {
      return _QZV_ERROR(st);
    }
    const std::vector<T>& x = *m_x;
    const std::vector<T>& y = *m_y;
    const std::size_t m = x.size();
    out.resize(queries.size());
    std::size_t lo = 0;
    std::size_t hi = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const T q = queries[i];
      if (q > x[m - 1]) {
        lo = m - 2;
        hi = m - 1;
      } else if (q < x[0]) {
        lo = 0;
        hi = 1;
      } else {
        for (std::size_t j = hi + 1; j < m; ++j) {
          if (x[j - 1] <= q && q < x[j]) {
            lo = j - 1;
            hi = j;
            break;
          }
        }
      }
      const T d = x[hi] - x[lo];
      if (std::abs(d) > T(1e-9)) {
        out[i] = y[lo] + (y[hi] - y[lo]) * (q - x[lo]) / d;
      } else {
        out[i] = (y[lo] + y[hi]) * T(0.5);
        _QZV_WARNING(
            "Interpolate two data points of which x values are too close, abs(x2-x1) = {:1.12f} < {:1.12f}, using the "
            "average of their y values",
            d, 1e-9);
      }
    }
    return QZV_OK;
  }

private:
  const std::vector<T>* m_x = nullptr;
  const std::vector<T>* m_y = nullptr;
};

}  // namespace qzv
