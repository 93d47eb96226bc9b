/*
 * Estimates clock difference and one-way delay from the smallest receive-minus-send differences
 * seen on both sides. Received stamps pass through the windowed minimum, and the peer reports its
 * own. Recalculate() runs after either input and publishes results once both are there.
 */
#include "TimeSync.h"

void WindowedMinTS24::Update(std::uint32_t v, std::uint64_t t, std::uint64_t w) {
  auto older = [t](Sample const& s, std::uint64_t x) { return t - s.time > x; };
  Sample fresh{v, t};
  if (m_samples[0].value == 0 || v <= m_samples[0].value || older(m_samples[2], w)) {
    m_samples[0] = m_samples[1] = m_samples[2] = fresh;
    return;
  }
  if (v <= m_samples[1].value) {
    m_samples[1] = m_samples[2] = fresh;
  } else if (v <= m_samples[2].value) {
    m_samples[2] = fresh;
  }
  // An expired best sample yields to the next: with a window of 100, at time 110 the sample from 0
  // gives way to that from 40.
  if (older(m_samples[0], w)) {
    if (older(m_samples[1], w)) {
      m_samples[0] = m_samples[2];
      m_samples[1] = fresh;
    } else {
      m_samples[0] = m_samples[1];
      m_samples[1] = m_samples[2];
    }
    m_samples[2] = fresh;
    return;
  }
  if (m_samples[0].value == m_samples[1].value && older(m_samples[1], w / 4)) {
    m_samples[1] = m_samples[2] = fresh;
    return;
  }
  if (m_samples[1].value == m_samples[2].value && older(m_samples[2], w / 2)) {
    m_samples[2] = fresh;
  }
}

std::uint32_t TimeSynchronizer::OnAuthenticatedDatagramTimestamp(std::uint32_t s, std::uint64_t r) {
  std::uint32_t d = (static_cast<std::uint32_t>(r >> 3) - s) & TS24::k_mask;
  m_localMin.Update(d, r, k_windowUs);
  Recalculate();
  if (!m_synchronized.load()) return 0;
  std::uint32_t m = m_localMin.best();
  if (TS24::less(m, d)) return m_minOneWayDelay.load() + ((d - m) & TS24::k_mask) * 8u;
  return m_minOneWayDelay.load();
}

void TimeSynchronizer::OnPeerMinDeltaTS24(std::uint32_t p) {
  m_peerMin = p;
  m_peerMinReceived = true;
  Recalculate();
}

void TimeSynchronizer::Recalculate() {
  std::uint32_t m = m_localMin.best();
  if (m == 0 || !m_peerMinReceived) return;
  std::uint32_t p = m_peerMin;
  // With equal delays both ways, half the difference of the minima is the clock difference;
  // halving 8 us units is the shift by 2. Minima 1000 and 1200 give 800 us here and a delay of
  // 8800 us.
  m_remoteDiff.store(((p - m) << 2) & 0x3FFFFF8u);
  std::uint32_t x = ((m + p) << 2) & 0x3FFFFF8u;
  m_minOneWayDelay.store(x < 0x2000000u ? x : 0u);
  m_synchronized.store(true);
}
