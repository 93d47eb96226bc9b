#pragma once
// Log channel: a sink that publishes every formatted line as one nanomsg
// message on a publisher socket, so an operator-side viewer can subscribe to
// the live log.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include <nanomsg/nn.h>
#include <nanomsg/pubsub.h>
#include <spdlog/sinks/base_sink.h>

namespace qzv {

template <typename Mutex>
class QzvNngSink : public spdlog::sinks::base_sink<Mutex> {
public:
  // Binds a publisher socket to the endpoint (ipc:// or tcp://); throws
  // std::runtime_error when the socket cannot be opened or bound. Waits one
  // second before the first line so that subscribers can connect.
  explicit QzvNngSink(const std::string& nngAddr) {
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
    std::this_thread::sleep_for(std::chrono::seconds(1));
    m_ready = true;
  }

  ~QzvNngSink() override {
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
    if (nn_send(m_socket, formatted.data(), formatted.size(), 0) < 0) {
      std::fprintf(stderr, "nn_send: %s (ignoring)\n", nn_strerror(nn_errno()));
    }
  }

  void flush_() override {}

private:
  int m_socket = -1;
  int m_endpoint = -1;
  bool m_ready = false;
};

}  // namespace qzv
