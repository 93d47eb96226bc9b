#pragma once
// Log channel: a sink that publishes every formatted line as one nanomsg
// message on a publisher socket, so an operator-side viewer can subscribe to
// the live log.
//
// Nothing waits for a subscriber: the lines of the channel's first second are
// held (at most k_backlogLines) until a subscriber is connected or the second
// is over, then sent in order, so a viewer started with the program still sees
// the start-up lines. A watcher thread sends them as soon as that happens, even
// when no further line is logged. The held lines and the switch to sending have
// a lock of their own: the watcher and the logging thread both reach them,
// whatever mutex the sink is made with (the logger's single thread uses none).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nanomsg/nn.h>
#include <nanomsg/pubsub.h>
#include <spdlog/sinks/base_sink.h>

#include "QzvIpcPath.h"

namespace qzv {

template <typename Mutex>
class QzvNngSink : public spdlog::sinks::base_sink<Mutex> {
public:
  static constexpr std::size_t k_backlogLines = 512;
  static constexpr std::chrono::milliseconds k_backlogWindow{1000};

  // Binds a publisher socket to the endpoint (ipc:// or tcp://; an IPC socket gets
  // the mode 0600); throws std::runtime_error when the socket cannot be opened or
  // bound, with errno the reason (EADDRINUSE: another program listens there).
  explicit QzvNngSink(const std::string& nngAddr) {
    // An IPC path is looked at first: what another user left there is refused, never
    // removed or followed, and never ends the program (QzvIpcPath.h).
    std::string problem;
    if (!_IpcPrepareBind(nngAddr, &problem)) {
      const int err = errno;
      std::fprintf(stderr, "[ERROR]%s(%d): %s. nngAddr: %s: %s\n", __FILE__, __LINE__, nn_strerror(err), nngAddr.c_str(),
                   problem.c_str());
      errno = err;
      throw std::runtime_error(problem);
    }
    m_socket = nn_socket(AF_SP, NN_PUB);
    if (m_socket < 0) {
      const char* err = nn_strerror(nn_errno());
      std::fprintf(stderr, "[ERROR]%s(%d): %s\n", __FILE__, __LINE__, err);
      throw std::runtime_error(err);
    }
    m_endpoint = nn_bind(m_socket, nngAddr.c_str());
    if (m_endpoint < 0) {
      const char* err = nn_strerror(nn_errno());
      nn_close(m_socket);
      m_socket = -1;
      std::fprintf(stderr, "[ERROR]%s(%d): %s. nngAddr: %s\n", __FILE__, __LINE__, err, nngAddr.c_str());
      throw std::runtime_error(err);
    }
    if (!_IpcRestrictSocket(nngAddr, &problem)) {
      const int err = errno;
      nn_close(m_socket);
      m_socket = -1;
      std::fprintf(stderr, "[ERROR]%s(%d): %s\n", __FILE__, __LINE__, problem.c_str());
      errno = err;
      throw std::runtime_error(problem);
    }
    m_boundAt = std::chrono::steady_clock::now();
    m_backlog.reserve(64);
    m_ready = true;
    m_watcher = std::thread([this] { watchUntilLive(); });
  }

  ~QzvNngSink() override {
    m_stopWatcher = true;
    if (m_watcher.joinable()) m_watcher.join();
    m_ready = false;
    if (nn_shutdown(m_socket, m_endpoint) == 0) {
      if (nn_close(m_socket) != 0) std::fprintf(stderr, "%s, nn_close failed\n", nn_strerror(nn_errno()));
    } else {
      std::fprintf(stderr, "%s\n", nn_strerror(nn_errno()));
    }
  }

  QzvNngSink(const QzvNngSink&) = delete;
  QzvNngSink& operator=(const QzvNngSink&) = delete;

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!m_ready) return;
    spdlog::memory_buf_t formatted;  // 250 characters inline before it allocates
    this->formatter_->format(msg, formatted);
    if (!m_live.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(m_backlogLock);
      if (!m_live.load(std::memory_order_relaxed) && !goLive()) {
        if (m_backlog.size() < k_backlogLines) m_backlog.emplace_back(formatted.data(), formatted.size());
        return;
      }
    }
    send(formatted.data(), formatted.size());
  }

  void flush_() override {
    if (m_live.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(m_backlogLock);
    if (!m_live.load(std::memory_order_relaxed)) (void)goLive();
  }

private:
  // Sends the held lines once a subscriber connects or the first second is over
  // (at most about 10 ms late), so held lines never wait for the next line.
  void watchUntilLive() {
    while (!m_stopWatcher) {
      {
        std::lock_guard<std::mutex> lock(m_backlogLock);
        if (m_live.load(std::memory_order_relaxed) || goLive()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // True once a subscriber is connected or the first second is over; the held lines then go
  // out, before any later line (the caller holds m_backlogLock).
  bool goLive() {
    const bool subscriber = nn_get_statistic(m_socket, NN_STAT_CURRENT_CONNECTIONS) > 0;
    if (!subscriber && std::chrono::steady_clock::now() - m_boundAt < k_backlogWindow) return false;
    for (const std::string& line : m_backlog) send(line.data(), line.size());
    m_backlog.clear();
    m_backlog.shrink_to_fit();
    m_live.store(true, std::memory_order_release);
    return true;
  }

  void send(const char* data, std::size_t size) {
    if (nn_send(m_socket, data, size, 0) < 0) {
      std::fprintf(stderr, "nn_send: %s (ignoring)\n", nn_strerror(nn_errno()));
    }
  }

  int m_socket = -1;
  int m_endpoint = -1;
  bool m_ready = false;
  std::atomic<bool> m_live{false};
  std::chrono::steady_clock::time_point m_boundAt;
  std::mutex m_backlogLock;  // m_backlog and the switch to live
  std::vector<std::string> m_backlog;
  std::atomic<bool> m_stopWatcher{false};
  std::thread m_watcher;
};

}  // namespace qzv
