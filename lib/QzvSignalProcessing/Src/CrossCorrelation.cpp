/*
 * Correlates two real signals through the FFT and finds the shift at which they match best. Both
 * signals are zero-padded to a common length, one spectrum is multiplied by the conjugate of the
 * other, and the inverse transform is reordered from negative to positive shifts. The peak search
 * relies on that order to turn an index into a lag.
 */
#include "CrossCorrelation.h"

#include <algorithm>
#include <complex>

#include <unsupported/Eigen/FFT>

namespace qzv {

template <typename T>
QzvSt CrossCorrelation<T>::calcCrossCorrelation(const std::vector<T>& x, const std::vector<T>& y, int maxLag,
                                                std::vector<T>& out) const {
  out.clear();
  const std::size_t n = std::max(x.size(), y.size());
  if (n == 0) {
    return QZV_OK;
  }
  const long lagLimit = static_cast<long>(n) - 1;
  const long lag = std::max(0L, std::min(static_cast<long>(maxLag), lagLimit));
  // Next power of two of 2n - 1, at least 2 (the FFT back end cannot do length 1;
  // the zero padding leaves the result unchanged).
  std::size_t nfft = 2;
  while (nfft < 2 * n - 1) nfft *= 2;

  std::vector<T> xp(nfft, T(0));
  std::vector<T> yp(nfft, T(0));
  std::copy(x.begin(), x.end(), xp.begin());
  std::copy(y.begin(), y.end(), yp.begin());

  Eigen::FFT<T> fft;
  std::vector<std::complex<T>> xs;
  std::vector<std::complex<T>> ys;
  fft.fwd(xs, xp);
  fft.fwd(ys, yp);
  for (std::size_t k = 0; k < nfft; ++k) {
    xs[k] *= std::conj(ys[k]);
  }
  std::vector<T> z;
  fft.inv(z, xs);

  // Negative shifts wrap to the end of z. With lag 4 and nfft 16 the output is z[12..15] followed
  // by z[0..4], nine values with shift 0 in the middle.
  out.reserve(static_cast<std::size_t>(2 * lag + 1));
  for (long k = static_cast<long>(nfft) - lag; k < static_cast<long>(nfft); ++k) {
    out.push_back(z[static_cast<std::size_t>(k)]);
  }
  for (long k = 0; k <= lag; ++k) {
    out.push_back(z[static_cast<std::size_t>(k)]);
  }
  return QZV_OK;
}

template <typename T>
QzvSt CrossCorrelation<T>::findLagAndMaxCorrelation(const std::vector<T>& x, const std::vector<T>& y, int* lag,
                                                    T* maxCorr) const {
  _QZV_ASSERT(lag != nullptr);
  _QZV_ASSERT(maxCorr != nullptr);
  *lag = 0;
  *maxCorr = T(0);
  const std::size_t n = std::max(x.size(), y.size());
  if (n == 0) {
    return _QZV_ERROR(QZV_FAULT, "cannot correlate empty signals");
  }
  std::vector<T> corr;
  const QzvSt st = calcCrossCorrelation(x, y, static_cast<int>(n - 1), corr);
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  // Index l is shift 0. For n = 5 and y equal to x delayed by 2 samples, the peak is at index 2,
  // so the lag is 4 - 2 = 2. Of equal peaks the first one, with the largest lag, wins.
  const int l = static_cast<int>(n - 1);
  const auto it = std::max_element(corr.begin(), corr.end());
  const int k = static_cast<int>(it - corr.begin());
  *lag = l - k;
  *maxCorr = *it;
  return QZV_OK;
}

template class CrossCorrelation<double>;

}  // namespace qzv
