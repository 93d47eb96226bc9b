#pragma once
// A line server on 127.0.0.1 standing in for a text-protocol device: it
// accepts one client at a time, records every received chunk and line, and
// answers each complete line through a reply function (or not at all). The
// test can close the current client to make the device reconnect.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ModbusPeers.h"

namespace qzv::test {

class LineServer {
public:
  using Reply = std::function<std::string(const std::string& line)>;
  explicit LineServer(Reply reply = nullptr) : m_reply(std::move(reply)) { m_thread = std::thread([this] { run(); }); }
  ~LineServer() {
    m_stop = true;
    m_thread.join();
    if (m_client >= 0) ::close(m_client);
  }
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  int port() const { return m_listener.port; }
  int accepted() const { return m_accepted.load(); }
  bool hasClient() const { return m_hasClient.load(); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
  }
  std::vector<std::string> chunks() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_chunks;
  }
  // Sends raw text to the current client.
  void send(const std::string& text) {
    std::lock_guard<std::mutex> g(m_lock);
    m_out += text;
  }
  void dropClient() { m_drop = true; }

private:
  void run() {
    std::string in;
    char buf[512];
    while (!m_stop) {
      if (m_client < 0) {
        pollfd p{m_listener.fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        m_client = ::accept4(m_listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_client < 0) continue;
        ++m_accepted;
        m_hasClient = true;
        in.clear();
      }
      if (m_drop.exchange(false)) {
        ::close(m_client);
        m_client = -1;
        m_hasClient = false;
        continue;
      }
      {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_out.empty()) {
          (void)::send(m_client, m_out.data(), m_out.size(), MSG_NOSIGNAL);
          m_out.clear();
        }
      }
      pollfd p{m_client, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = ::recv(m_client, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(m_client);
        m_client = -1;
        m_hasClient = false;
        continue;
      }
      std::string reply;
      {
        std::lock_guard<std::mutex> g(m_lock);
        m_chunks.emplace_back(buf, static_cast<std::size_t>(n));
        in.append(buf, static_cast<std::size_t>(n));
        for (auto nl = in.find('\n'); nl != std::string::npos; nl = in.find('\n')) {
          const std::string line = in.substr(0, nl + 1);
          in.erase(0, nl + 1);
          m_lines.push_back(line);
          if (m_reply) reply += m_reply(line);
        }
      }
      if (!reply.empty()) (void)::send(m_client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
  LocalListener m_listener;
  Reply m_reply;
  int m_client = -1;
  std::atomic<bool> m_stop{false}, m_drop{false}, m_hasClient{false};
  std::atomic<int> m_accepted{0};
  std::mutex m_lock;
  std::vector<std::string> m_lines, m_chunks;
  std::string m_out;
  std::thread m_thread;
};

}  // namespace qzv::test
