#pragma once
// First- and second-order Butterworth filters for signals sampled at the 1 kHz
// control rate, applied sample by sample. One filter object filters one signal:
// a scalar, or every component of an Eigen vector or matrix with the same
// coefficients.
#include <cmath>
#include <type_traits>
#include <vector>

#include <Eigen/Core>

#include "QzvStatus.h"
#include "SignalProcessingTypes.h"

namespace qzv {

namespace detail {
template <typename T>
struct IsDynamicEigen : std::false_type {};
template <typename S, int R, int C, int O, int MR, int MC>
struct IsDynamicEigen<Eigen::Matrix<S, R, C, O, MR, MC>>
    : std::bool_constant<R == Eigen::Dynamic || C == Eigen::Dynamic> {};
}  // namespace detail

// Sampling frequency of every Butterworth filter of the controller (Hz).
inline constexpr double k_butterworthSampleFreq = 1000.0;

// Cut-off in Hz of a cut-off choice; a negative value when the choice has none.
inline double cutoffFreqHz(CutoffFreqType cutoff) {
  switch (cutoff) {
    case CutoffFreqType::FREQ_200: return 200.0;
    case CutoffFreqType::FREQ_100: return 100.0;
    case CutoffFreqType::FREQ_50: return 50.0;
    case CutoffFreqType::FREQ_40: return 40.0;
    case CutoffFreqType::FREQ_30: return 30.0;
    case CutoffFreqType::FREQ_25: return 25.0;
    case CutoffFreqType::FREQ_20: return 20.0;
    case CutoffFreqType::FREQ_15: return 15.0;
    case CutoffFreqType::FREQ_10: return 10.0;
    case CutoffFreqType::FREQ_5: return 5.0;
    case CutoffFreqType::FREQ_2: return 2.0;
    case CutoffFreqType::FREQ_1: return 1.0;
    default: return -1.0;
  }
}

// Stored first-order coefficients (b0 = b1 for the low-pass, a1 shared by the
// high-pass) for the cut-offs CutoffFreqType::FREQ_200 ... CutoffFreqType::FREQ_1 at 1000 Hz.
struct ButterworthTables {
  static const double lp1B[12];
  static const double lp1A1[12];
  static const double hp1B0[12];
  static const double hp2B0[12];
  static const double hp2B1[12];
  static const double hp2A1[12];
  static const double hp2A2[12];
  // Index into the tables, or -1 when the cut-off has no stored coefficients.
  static int index(CutoffFreqType cutoff) {
    const int v = static_cast<int>(cutoff);
    constexpr int first = static_cast<int>(CutoffFreqType::FREQ_200);
    constexpr int last = static_cast<int>(CutoffFreqType::FREQ_1);
    return (v >= first && v <= last) ? v - first : -1;
  }
};

template <typename T>
class LpfButterworth {
public:
  LpfButterworth() = default;
  LpfButterworth(const LpfButterworth&) = default;
  LpfButterworth& operator=(const LpfButterworth&) = default;
  LpfButterworth(LpfButterworth&&) noexcept = default;
  LpfButterworth& operator=(LpfButterworth&&) noexcept = default;
  virtual ~LpfButterworth() = default;

  // Sets cut-off and order and builds the coefficients; the next run starts
  // over as a first sample.
  QzvSt init(CutoffFreqType cutoff, FilterOrderType order) {
    m_initialized = false;
    m_cutoff = cutoff;
    m_order = order;
    m_firstRun = false;
    m_coeffNum = static_cast<int>(order) + 1;
    const int histLen = (order == FIRST_ORDER || order == SECOND_ORDER) ? static_cast<int>(order) : 0;
    if constexpr (detail::IsDynamicEigen<T>::value) {
      m_inHist.clear();
      m_outHist.clear();
    }
    m_inHist.resize(histLen);
    m_outHist.resize(histLen);
    QzvSt st = QZV_OK;
    if (order == FIRST_ORDER) {
      st = create1stCoeff();
    } else if (order == SECOND_ORDER) {
      st = create2ndCoeff();
    } else {
      return _QZV_ERROR(QZV_FAULT, "failed to create higher order filter");
    }
    if (st != QZV_OK) {
      return _QZV_ERROR(st);
    }
    m_initialized = true;
    return QZV_OK;
  }

  // Filters one sample. `in` and `out` may be the same object.
  QzvSt run(const T& in, T& out) {
    if (!m_initialized) {
      return _QZV_ERROR(QZV_FAULT, "Butterworth low pass filter is not initialized");
    }
    const int order = static_cast<int>(m_order);
    if (!m_firstRun) {
      for (int i = 0; i < order; ++i) {
        m_inHist[i] = in;
        m_outHist[i] = in;
      }
      m_acc = in;
      out = in;
      m_firstRun = true;
      return QZV_OK;
    }
    if constexpr (detail::IsDynamicEigen<T>::value) {
      // The history was sized by the first sample; another size would be
      // combined element by element with it.
      if (order > 0 && (m_inHist[0].rows() != in.rows() || m_inHist[0].cols() != in.cols())) {
        return _QZV_ERROR(QZV_FAULT, "input size {:d}x{:d} differs from the filtered signal's size {:d}x{:d}",
                          in.rows(), in.cols(), m_inHist[0].rows(), m_inHist[0].cols());
      }
    }
    m_acc = m_num[0] * in;
    for (int i = 1; i <= order; ++i) {
      m_acc += m_num[i] * m_inHist[i - 1];
      m_acc -= m_den[i] * m_outHist[i - 1];
    }
    for (int i = order - 1; i > 0; --i) {
      m_inHist[i] = m_inHist[i - 1];
      m_outHist[i] = m_outHist[i - 1];
    }
    m_inHist[0] = in;
    m_outHist[0] = m_acc;
    out = m_acc;
    return QZV_OK;
  }

  virtual QzvSt create1stCoeff() {
    allocCoeff();
    if (m_coeffNum != 2) {
      return _QZV_ERROR(QZV_FAULT, "didn't find the matched coefficients");
    }
    if (m_cutoff == CutoffFreqType::FREQ_NONE) {
      m_num = {1.0, 0.0};
      m_den = {0.0, 0.0};
      return QZV_OK;
    }
    const int idx = ButterworthTables::index(m_cutoff);
    if (idx < 0) {
      return _QZV_ERROR(QZV_FAULT, "didn't find the matched coefficients");
    }
    m_num = {ButterworthTables::lp1B[idx], ButterworthTables::lp1B[idx]};
    m_den = {1.0, ButterworthTables::lp1A1[idx]};
    return QZV_OK;
  }

  virtual QzvSt create2ndCoeff() {
    allocCoeff();
    if (m_coeffNum != 3) {
      return _QZV_ERROR(QZV_FAULT, "didn't find the matched coefficients");
    }
    if (m_cutoff == CutoffFreqType::FREQ_NONE) {
      m_num = {1.0, 0.0, 0.0};
      m_den = {0.0, 0.0, 0.0};
      return QZV_OK;
    }
    const double fc = cutoffFreqHz(m_cutoff);
    if (fc < 0.0) {
      return _QZV_ERROR(QZV_FAULT, "didn't find the matched coefficients");
    }
    const QzvSt st = compute2ndCoeff(fc, k_butterworthSampleFreq);
    if (st != QZV_OK) {
      return _QZV_ERROR(st);
    }
    return QZV_OK;
  }

  // Second-order low-pass coefficients by the bilinear transform with
  // frequency pre-warping, for any cut-off.
  QzvSt compute2ndCoeff(double cutoffFreq, double sampleFreq) {
    if (!(sampleFreq >= 1e-9)) {
      return _QZV_ERROR(QZV_FAULT, "sampling frequency cannot be zero");
    }
    constexpr double kPi = 3.141592653589793;
    constexpr double kSqrt2 = 1.4142135623730951;
    const double c = 1.0 / std::tan(kPi * cutoffFreq / sampleFreq);
    const double b0 = 1.0 / (c * c + kSqrt2 * c + 1.0);
    m_num.assign(3, 0.0);
    m_den.assign(3, 0.0);
    m_num[0] = b0;
    m_num[1] = 2.0 * b0;
    m_num[2] = b0;
    m_den[0] = 1.0;
    m_den[1] = -2.0 * (c * c - 1.0) * b0;
    m_den[2] = (c * c - kSqrt2 * c + 1.0) * b0;
    return QZV_OK;
  }

  // Releases the coefficients; the filter must be initialised again before it runs.
  void reset() {
    m_num.clear();
    m_num.shrink_to_fit();
    m_den.clear();
    m_den.shrink_to_fit();
    m_initialized = false;
  }

  CutoffFreqType getCutoff() const { return m_cutoff; }
  FilterOrderType getOrder() const { return m_order; }
  bool isInitialized() const { return m_initialized; }
  const std::vector<double>& numerator() const { return m_num; }
  const std::vector<double>& denominator() const { return m_den; }

protected:
  void allocCoeff() {
    const std::size_t n = m_coeffNum > 0 ? static_cast<std::size_t>(m_coeffNum) : 0u;
    m_num.assign(n, 0.0);
    m_den.assign(n, 0.0);
  }

  std::vector<T> m_inHist;
  std::vector<T> m_outHist;
  std::vector<double> m_num;
  std::vector<double> m_den;
  CutoffFreqType m_cutoff = CutoffFreqType::FREQ_UNKNOWN;
  bool m_firstRun = false;
  int m_coeffNum = 0;
  FilterOrderType m_order = FIRST_ORDER;
  bool m_initialized = false;
  T m_acc{};  // running sum of one step; kept here so a step never allocates
};

// High-pass Butterworth filter for scalars: the low-pass filter with stored
// high-pass coefficients.
class HpfButterworth : public LpfButterworth<double> {
public:
  QzvSt create1stCoeff() override;
  QzvSt create2ndCoeff() override;
};

}  // namespace qzv
