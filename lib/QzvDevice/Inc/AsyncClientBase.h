#pragma once
// A line-oriented TCP client on the asio event loop: connects to a server,
// reconnects a second after any failure (waiting on a timer, so the loop stays
// free), hands every received line (up to and including its line feed) to a
// callback, one call per line, and sends queued texts in order, one write at a
// time. Its owner runs the event loop on a thread of its own; asyncSend may be
// called from any thread. Texts queued before a (re)connection are dropped by
// the connection attempt.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <asio.hpp>

#include "QzvStatus.h"

namespace qzv {

class AsyncClientBase {
public:
  using RecvCallback = std::function<void(const std::string&)>;
  static constexpr int k_defaultPort = 9527;
  static constexpr int k_reconnectMs = 1000;
  static constexpr int k_publishPeriodUs = 100;

  AsyncClientBase() = default;
  virtual ~AsyncClientBase();
  AsyncClientBase(const AsyncClientBase&) = delete;
  AsyncClientBase& operator=(const AsyncClientBase&) = delete;

  QzvSt init(const std::shared_ptr<asio::io_context>& ioContext, const std::string& host, int port,
             const std::string& localAddress, RecvCallback callback);
  // Queues a copy of the text (any thread).
  QzvSt asyncSend(const std::string& text);
  QzvSt connect();
  virtual void connectHandler(const std::error_code& ec);
  QzvSt triggerRecv();
  QzvSt disconnect();

  bool connected() const { return m_connected.load(); }
  const std::string& host() const { return m_host; }
  int port() const { return m_port; }

private:
  void closeSocket();
  void scheduleReconnect();
  void armPublish(bool fromNow);
  void publishData();
  void recvCallback(const std::error_code& ec, std::size_t bytes);

  std::shared_ptr<asio::io_context> m_io;
  std::shared_ptr<asio::ip::tcp::socket> m_socket;
  std::shared_ptr<asio::ip::tcp::resolver> m_resolver;
  asio::ip::tcp::resolver::results_type m_endpoints;
  std::string m_host;
  int m_port = k_defaultPort;
  std::string m_localAddress;
  std::atomic<bool> m_connected{false};
  std::string m_recvBuffer;
  std::string m_sending;
  std::deque<std::string> m_queue;
  std::mutex m_sendLock;  // the queue and the text being sent
  std::unique_ptr<asio::steady_timer> m_timer;
  std::unique_ptr<asio::steady_timer> m_retryTimer;
  RecvCallback m_callback;
};

}  // namespace qzv
