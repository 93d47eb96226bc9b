#pragma once
// A line-oriented TCP client on the asio event loop: connects to a server,
// reconnects a second after any failure (waiting on a timer, so the loop stays
// free), hands every received line (up to and including its line feed) to a
// callback, one call per line, and sends queued texts in order, one write at a
// time. Its owner runs the event loop on a thread of its own.
//
// asyncSend may be called from any thread, the control cycle's among them: it
// neither locks, waits nor allocates. Texts are queued as fixed-size records
// (at most k_maxSendBytes each, k_sendQueueCapacity at a time) in a lock-free
// ring; a text that does not fit, or finds the ring full, is refused. Texts
// queued before a (re)connection are dropped by the connection attempt.
//
// A received line longer than k_maxLineBytes (a peer that streams without line
// feeds) is dropped up to its line feed and reported; the receive buffer never
// grows beyond that bound.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "QzvStatus.h"
#include "RepeatLimiter.h"

namespace qzv {

class AsyncClientBase {
public:
  using RecvCallback = std::function<void(const std::string&)>;
  static constexpr int k_defaultPort = 9527;
  static constexpr int k_reconnectMs = 1000;
  static constexpr int k_publishPeriodUs = 100;
  static constexpr std::size_t k_maxLineBytes = 4096;
  static constexpr std::size_t k_maxSendBytes = 120;
  static constexpr std::size_t k_sendQueueCapacity = 32;  // a power of two

  AsyncClientBase();
  virtual ~AsyncClientBase();
  AsyncClientBase(const AsyncClientBase&) = delete;
  AsyncClientBase& operator=(const AsyncClientBase&) = delete;

  QzvSt init(const std::shared_ptr<asio::io_context>& ioContext, const std::string& host, int port,
             const std::string& localAddress, RecvCallback callback);
  // Queues a copy of the text (any thread; no lock, no allocation). Refused
  // (QZV_FAULT, counted) when longer than k_maxSendBytes or the queue is full.
  QzvSt asyncSend(std::string_view text);
  QzvSt connect();
  virtual void connectHandler(const std::error_code& ec);
  QzvSt triggerRecv();
  QzvSt disconnect();

  bool connected() const { return m_connected.load(); }
  // Received lines dropped for their length, texts refused by asyncSend.
  std::uint64_t droppedLines() const { return m_droppedLines.load(); }
  std::uint64_t refusedSends() const { return m_refusedSends.load(); }
  // What the receive buffer holds room for (bounded by k_maxLineBytes).
  std::size_t recvCapacity() const { return m_recvCapacity.load(); }
  const std::string& host() const { return m_host; }
  int port() const { return m_port; }

private:
  void closeSocket();
  void scheduleReconnect();
  void armPublish(bool fromNow);
  void publishData();
  void recvCallback(const std::error_code& ec, std::size_t bytes);
  bool popSend();
  void clearSendQueue();

  // One queued text; seq tells whose turn the slot is (bounded multi-producer queue).
  struct SendSlot {
    std::atomic<std::size_t> seq{0};
    std::size_t length = 0;
    std::array<char, k_maxSendBytes> text{};
  };

  std::shared_ptr<asio::io_context> m_io;
  std::shared_ptr<asio::ip::tcp::socket> m_socket;
  std::shared_ptr<asio::ip::tcp::resolver> m_resolver;
  asio::ip::tcp::resolver::results_type m_endpoints;
  std::string m_host;
  int m_port = k_defaultPort;
  std::string m_localAddress;
  std::atomic<bool> m_connected{false};
  std::string m_recvBuffer;  // event loop only, at most k_maxLineBytes
  bool m_discarding = false;  // the rest of an overlong line is still coming
  RepeatLimiter m_dropReport;
  std::atomic<std::uint64_t> m_droppedLines{0};
  std::atomic<std::size_t> m_recvCapacity{0};
  // The text being written (event loop only).
  std::array<char, k_maxSendBytes> m_sending{};
  std::size_t m_sendingLength = 0;
  std::array<SendSlot, k_sendQueueCapacity> m_queue;
  std::atomic<std::size_t> m_enqueuePos{0};
  std::size_t m_dequeuePos = 0;  // event loop only
  std::atomic<std::uint64_t> m_refusedSends{0};
  std::unique_ptr<asio::steady_timer> m_timer;
  std::unique_ptr<asio::steady_timer> m_retryTimer;
  RecvCallback m_callback;
};

}  // namespace qzv
