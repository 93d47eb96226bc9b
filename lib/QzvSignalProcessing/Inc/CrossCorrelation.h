#pragma once
// Cross-correlation of two sampled signals over a range of lags, by FFT.
#include <utility>
#include <vector>

#include "QzvStatus.h"

namespace qzv {

template <typename T>
class CrossCorrelation {
public:
  virtual ~CrossCorrelation() = default;

  // out[k] = r(k - L), r(l) = sum_n x[n + l] * y[n], for the lags -L ... L with
  // L = min(maxLag, max(len x, len y) - 1). Not normalised.
  QzvSt calcCrossCorrelation(const std::vector<T>& x, const std::vector<T>& y, int maxLag,
                             std::vector<T>& out) const;

  // Lag (samples, positive when y lags behind x) and value of the first maximum
  // of the cross-correlation over every lag.
  QzvSt findLagAndMaxCorrelation(const std::vector<T>& x, const std::vector<T>& y, int* lag, T* maxCorr) const;
};

extern template class CrossCorrelation<double>;

}  // namespace qzv
