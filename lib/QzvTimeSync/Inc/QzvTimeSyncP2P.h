#pragma once
// Peer clock synchronisation over one TCP connection between a master and a
// slave. Every thread gets a time stamp on the clock shared with the peer
// through makeTimestamp(): the local monotonic clock plus an offset, which
// stays 0 on the master and is estimated on the slave.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "QzvStatus.h"
#include "TimeSync.h"

struct sockaddr;

namespace qzv {

// The 24-byte request and reply message (little-endian, one block).
struct TimeSyncMessage {
  static constexpr std::size_t k_size = 24;
  std::uint32_t sendStamp = 0;       // (send time in us >> 3) & 0xFFFFFF
  std::uint32_t minDelta = 0;        // the sender's current minimum difference
  std::uint64_t sendTimeUs = 0;      // the sender's monotonic clock in us
  std::uint32_t remoteEstimate = 0;  // the sender's estimate of the receiver's clock, 23 bits
  std::uint32_t reserved = 0;

  void encode(std::uint8_t* out) const;
  // A message counts only when exactly 24 bytes arrived and the send time is not 0.
  static bool decode(std::uint8_t const* in, std::size_t len, TimeSyncMessage* msg);
  // A message built from the clock reading `nowUs` and the sender's estimator.
  static TimeSyncMessage build(std::uint64_t nowUs, TimeSynchronizer const& sync);
};

// The master's estimate of the local clock (23-bit stamp R) expanded around the
// local receive time, in 8 us units.
std::uint64_t _ExpandRemoteEstimate(std::uint64_t localRecvUs, std::uint32_t estimate23);

// Receive time with the 5 us adjustment applied when it lies within 4 us of the send time.
std::uint64_t _AdjustRecvTime(std::uint64_t recvUs, std::uint64_t sendTimeUs);
// The slave's next offset in ns after its valid reply number `count` (from 0):
// the measured difference itself for the first 20 replies, then a 0.8 / 0.2 blend.
std::int64_t _NextSlaveOffset(int count, std::int64_t oldOffsetNs, std::int64_t diffUs);

class QzvTimeSyncP2P {
public:
  static constexpr std::uint16_t k_defaultPort = 55555;

  QzvTimeSyncP2P();
  virtual ~QzvTimeSyncP2P();
  QzvTimeSyncP2P(QzvTimeSyncP2P const&) = delete;
  QzvTimeSyncP2P& operator=(QzvTimeSyncP2P const&) = delete;

  // Master: listens on the IPv4 `address` (empty: the loopback address 127.0.0.1,
  // never every interface unless "0.0.0.0" is named) and `port`.
  // Slave: connects to the master at `address` (IPv6 or IPv4 literal) and `port`.
  QzvSt startSync(bool master, std::string const& address, std::uint16_t port = k_defaultPort);
  void stopSync();
  // Seconds on the clock shared with the peer; lock-free.
  double makeTimestamp() const;

  // A connection that sends nothing for this long is dropped (both sides);
  // it must exceed the slave's request pacing of 2 s.
  void setReadTimeoutMs(int ms) { m_readTimeoutMs.store(ms); }
  // The master serves one slave at a time: a connection whose first valid
  // request has not come this long after the accept is dropped, so that a peer
  // that connects and sends nothing or garbage cannot keep the next slave from
  // being served. Invalid messages never extend either bound.
  void setFirstExchangeTimeoutMs(int ms) { m_firstExchangeTimeoutMs.store(ms); }

  bool isMaster() const { return m_master.load(); }
  bool isSynchronized() const { return m_synchronized.load(); }
  // Waits until synchronised (the master: listening) or stopped, at most timeoutMs;
  // true when synchronised.
  bool waitSynchronized(int timeoutMs);
  bool isRunning() const { return m_running.load(); }
  // The master's listening endpoint as address:port, once started.
  std::string listenEndpoint() const;
  // Why the master does not listen (the endpoint and the system's reason), empty
  // while it listens or has not tried yet.
  std::string listenProblem() const;
  // The master could not listen because another socket holds its endpoint.
  bool endpointTaken() const { return m_endpointTaken.load(); }
  std::int64_t offsetNs() const { return m_offset.load(); }
  // Valid replies on the slave's current connection.
  int validReplies() const { return m_validReplies.load(); }

private:
  void masterLoop();
  void slaveLoop();
  // Interruptible pause; false once the sync is stopped.
  bool pause(int ms);
  void markSynchronized(bool synchronized);
  void setConnection(int fd);
  void closeConnection();
  // Reads one message within timeoutMs: 1 valid, 0 invalid, -1 failure (text in err).
  int readMessage(int fd, int timeoutMs, TimeSyncMessage* msg, std::string* err);
  bool connectInterruptible(int fd, ::sockaddr const* addr, unsigned len, std::string* err);

  std::thread m_thread;
  std::atomic<std::int64_t> m_offset{0};
  std::atomic<bool> m_master{true};
  std::atomic<bool> m_synchronized{false};
  std::atomic<bool> m_running{false};
  std::condition_variable m_cv;
  mutable std::mutex m_mutex;
  std::string m_address;
  std::uint16_t m_port = k_defaultPort;
  int m_conn = -1;  // current connection, guarded by m_mutex
  std::atomic<int> m_readTimeoutMs{10000};
  std::atomic<int> m_firstExchangeTimeoutMs{1000};
  std::atomic<int> m_validReplies{0};
  std::string m_listenProblem;  // guarded by m_mutex
  std::atomic<bool> m_endpointTaken{false};
};

}  // namespace qzv
