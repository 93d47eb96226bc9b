#pragma once
// Zero-phase low-pass filtering of a recorded sequence: a Butterworth low-pass
// filter run forwards and then backwards over the sequence, extended at both
// ends by odd reflection.
#include <vector>

#include "LpfButterworth.h"

namespace qzv {

template <typename T>
class LpfFiltfiltButter {
public:
  virtual ~LpfFiltfiltButter() = default;

  // Stores cut-off and order; what is unusable is reported by run.
  QzvSt init(CutoffFreqType cutoff, FilterOrderType order) {
    m_cutoff = cutoff;
    m_order = order;
    m_coeffNum = static_cast<int>(order) + 1;
    m_initialized = true;
    return QZV_OK;
  }

  // Replaces `out` with the zero-phase filtered `in`, of the same length.
  QzvSt run(const std::vector<T>& in, std::vector<T>& out) {
    if (!m_initialized) {
      return _QZV_ERROR(QZV_FAULT, "Lowpass filt filt filter is not initialized");
    }
    out.clear();
    QzvSt st = m_filter.init(m_cutoff, m_order);
    if (st != QZV_OK) {
      return _QZV_ERROR(st);
    }
    const int n = static_cast<int>(in.size());
    const int p = 3 * (m_coeffNum - 1);
    if (p >= n) {
      return _QZV_ERROR(QZV_FAULT, "Input data too short!");
    }
    // Odd reflection about the first and about the last sample.
    std::vector<T> front = subvectorReverse(in, p, 1);
    for (auto& v : front) v = T(2.0 * in[0] - v);
    std::vector<T> back = subvectorReverse(in, n - 2, n - 1 - p);
    for (auto& v : back) v = T(2.0 * in[n - 1] - v);

    std::vector<T> ext;
    ext.reserve(static_cast<std::size_t>(n + 2 * p));
    ext.insert(ext.end(), front.begin(), front.end());
    ext.insert(ext.end(), in.begin(), in.end());
    ext.insert(ext.end(), back.begin(), back.end());

    std::vector<T> fwd(ext.size());
    for (std::size_t k = 0; k < ext.size(); ++k) {
      st = m_filter.run(ext[k], fwd[k]);
      if (st != QZV_OK) return _QZV_ERROR(st);
    }
    st = m_filter.init(m_cutoff, m_order);
    if (st != QZV_OK) {
      return _QZV_ERROR(st);
    }
    std::vector<T> bwd(ext.size());
    for (std::size_t k = ext.size(); k-- > 0;) {
      st = m_filter.run(fwd[k], bwd[k]);
      if (st != QZV_OK) return _QZV_ERROR(st);
    }
    out.assign(bwd.begin() + p, bwd.begin() + p + n);
    return QZV_OK;
  }

  // v[from], v[from - 1], ..., v[to] (from >= to).
  std::vector<T> subvectorReverse(const std::vector<T>& v, int from, int to) const {
    std::vector<T> r;
    if (from < to) return r;
    r.reserve(static_cast<std::size_t>(from - to + 1));
    for (int i = from; i >= to; --i) r.push_back(v[static_cast<std::size_t>(i)]);
    return r;
  }

private:
  LpfButterworth<T> m_filter;
  int m_coeffNum = 0;
  FilterOrderType m_order = FIRST_ORDER;
  bool m_initialized = false;
  CutoffFreqType m_cutoff = CutoffFreqType::FREQ_UNKNOWN;
};

}  // namespace qzv
