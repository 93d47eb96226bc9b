#pragma once
// Clock-difference estimation between two peers from one-way message stamps.
// Stamps are 24-bit counters of 8 microsecond units; all stamp arithmetic is
// modulo 2^24.
#include <atomic>
#include <cstdint>

namespace TS24 {
constexpr std::uint32_t k_mask = 0xFFFFFF;
// a < b in modular 24-bit order.
inline bool less(std::uint32_t a, std::uint32_t b) { return ((a - b) & k_mask) >= 0x800000u; }
}  // namespace TS24

// Minimum of a 24-bit value over a sliding time window, kept as three samples
// (best first). A first value of 0 means that the minimum is empty.
class WindowedMinTS24 {
public:
  struct Sample {
    std::uint32_t value = 0;
    std::uint64_t time = 0;
  };

  void Update(std::uint32_t value, std::uint64_t timeUs, std::uint64_t windowUs);
  std::uint32_t best() const { return m_samples[0].value; }
  Sample const& sample(int i) const { return m_samples[i]; }

private:
  Sample m_samples[3];
};

class TimeSynchronizer {
public:
  // Records one received message: the peer's 24-bit send stamp and the local
  // receive time in microseconds. Returns 0 while not synchronised, else the
  // estimated one-way delay of this message in microseconds.
  std::uint32_t OnAuthenticatedDatagramTimestamp(std::uint32_t remoteSendTS24, std::uint64_t localRecvUs);
  void OnPeerMinDeltaTS24(std::uint32_t peerMinDeltaTS24);
  void Recalculate();

  bool isSynchronized() const { return m_synchronized.load(); }
  // The peer's clock minus the local clock, in microseconds modulo 2^26.
  std::uint32_t remoteDifferenceUs() const { return m_remoteDiff.load(); }
  std::uint32_t minOneWayDelayUs() const { return m_minOneWayDelay.load(); }
  WindowedMinTS24 const& localMin() const { return m_localMin; }

  static constexpr std::uint64_t k_windowUs = 10000000;

private:
  std::atomic<bool> m_synchronized{false};
  std::atomic<std::uint32_t> m_remoteDiff{0};
  std::atomic<std::uint32_t> m_minOneWayDelay{200000};
  WindowedMinTS24 m_localMin;
  std::uint32_t m_peerMin = 0;
  bool m_peerMinReceived = false;
};
