// The in-hand router's telnet dialogues against a fake telnet router on
// 127.0.0.1: the router's prompt/reply table, CR or LF sent as CR LF, the
// WLAN state read from its answers, the login and password taken from the
// settings and never written out, and the failures that end a connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "InhandRouter.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

namespace {

constexpr unsigned char k_iac = 255, k_will = 251, k_wont = 252;

// A listening socket on 127.0.0.1 (port of the kernel's choice).
struct LocalListener {
  int fd = -1;
  int port = 0;
  LocalListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~LocalListener() {
    if (fd >= 0) ::close(fd);
  }
};

// Settings of a router on 127.0.0.1:port.
InhandRouterSettings local(int port, const std::string& login, const std::string& password) {
  InhandRouterSettings s;
  s.host = "127.0.0.1";
  s.port = std::to_string(port);
  s.login = login;
  s.password = password;
  return s;
}

// The router's console: shows a prompt, reads one line (CR LF ended, telnet
// commands skipped), answers as a router with the WLAN flag `wlan` does.
class FakeRouter {
public:
  enum class Echo { Will, Wont };
  FakeRouter(Echo echo, int wlan) : m_echo(echo), m_wlan(wlan) { m_thread = std::thread([this] { run(); }); }
  ~FakeRouter() {
    m_stop = true;
    m_thread.join();
  }
  int port() const { return m_listener.port; }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
  }
  std::atomic<int> sessions{0};
  std::atomic<bool> silentAfterLogin{false};
  std::atomic<bool> closeAfterLogin{false};
  std::atomic<int> wlan{-1};

private:
  bool sendAll(int fd, const std::string& s) { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size()); }
  // One line from the client, or false on close, stop or 5 s of silence.
  bool readLine(int fd, std::string* line) {
    line->clear();
    int skip = 0;
    for (int waited = 0; waited < 5000 && !m_stop;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) {
        waited += 10;
        continue;
      }
      unsigned char c = 0;
      if (::recv(fd, &c, 1, 0) != 1) return false;
      if (skip > 0) {
        --skip;
        continue;
      }
      if (c == k_iac) {
        skip = 2;
        continue;
      }
      line->push_back(static_cast<char>(c));
      if (line->size() >= 2 && line->substr(line->size() - 2) == "\r\n") return true;
    }
    return false;
  }
  void session(int fd) {
    ++sessions;
    std::string hello;
    hello += static_cast<char>(k_iac);
    hello += static_cast<char>(k_will);
    hello += '\x01';
    if (m_echo == Echo::Wont) {  // offered, then withdrawn: the client echoes for itself
      hello += static_cast<char>(k_iac);
      hello += static_cast<char>(k_wont);
      hello += '\x01';
    }
    // The prompt split across two sends: the client must gather it.
    (void)sendAll(fd, hello + "Welcome\r\nRouter lo");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)sendAll(fd, "gin:");
    std::string l;
    std::vector<std::pair<std::string, std::string>> script = {{"Password:", ""}, {"Router>", ""}, {"input password:", ""},
                                                                {"Router#", ""}};
    // login
    if (!readLine(fd, &l)) return;
    record(l);
    if (closeAfterLogin) return;
    for (const auto& step : script) {
      if (silentAfterLogin) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (m_stop) return;
        continue;
      }
      (void)sendAll(fd, "\r\n" + step.first + " ");
      if (!readLine(fd, &l)) return;
      record(l);
    }
    if (silentAfterLogin) return;
    int w = m_wlan;
    (void)sendAll(fd, "\r\nRouter(config)# ");
    for (;;) {
      if (!readLine(fd, &l)) return;
      record(l);
      if (l == "nvram get wl0_enable\r\n") {
        (void)sendAll(fd, w < 0 ? "\r\nRouter(config)# " : "wl0_enable=" + std::to_string(w) + "\r\nRouter(config)# ");
      } else if (l.rfind("nvram set wl0_enable ", 0) == 0) {
        w = l[21] - '0';
        wlan = w;
        (void)sendAll(fd, "\r\nRouter(config)# ");
      } else if (l == "nvram commit\r\n" || l == "service restart wl0\r\n") {
        (void)sendAll(fd, "\r\nRouter(config)# ");
      } else if (l == "exit\r\n") {
        if (m_level == 0) {
          m_level = 1;
          (void)sendAll(fd, "\r\nRouter# ");
        } else if (m_level == 1) {
          m_level = 2;
          (void)sendAll(fd, "\r\nRouter> ");
        } else {
          (void)sendAll(fd, "\r\nare you sure to exit current mode/console?[Y|N]");
        }
      } else if (l == "Y\r\n") {
        return;  // closes
      } else {
        (void)sendAll(fd, "\r\n% Unknown command\r\nRouter(config)# ");
      }
    }
  }
  void record(const std::string& l) {
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.push_back(l);
  }
  void run() {
    while (!m_stop) {
      pollfd p{m_listener.fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const int fd = ::accept4(m_listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      m_level = 0;
      session(fd);
      ::close(fd);
    }
  }
  LocalListener m_listener;
  Echo m_echo;
  int m_wlan;
  int m_level = 0;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;
  std::vector<std::string> m_lines;
  std::thread m_thread;
};

const std::string k_secret = "S3cr3t-pw";

}  // namespace

TEST(InhandRouter, CheckStateDialogueReadsTheWlanState) {
  const struct {
    int wlan;
    InhandRouter::Status status;
  } cases[] = {{1, InhandRouter::WlanOn}, {0, InhandRouter::WlanOff}, {-1, InhandRouter::WlanOn}};
  for (const auto& c : cases) {
    FakeRouter router(FakeRouter::Echo::Will, c.wlan);
    InhandRouter r(local(router.port(), "admin", k_secret));
    ASSERT_EQ(r.start(false), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return r.status() == c.status && router.sessions == 1; })) << c.wlan;
    EXPECT_EQ(router.lines(), (std::vector<std::string>{"admin\r\n", k_secret + "\r\n", "en\r\n", k_secret + "\r\n",
                                                        "configure t\r\n", "nvram get wl0_enable\r\n", "exit\r\n",
                                                        "exit\r\n", "exit\r\n", "Y\r\n"}))
        << c.wlan;
    ASSERT_EQ(r.stop(), QZV_OK);
    EXPECT_TRUE(r.ended());
  }
}

TEST(InhandRouter, SwitchesTheWlanAndNeverWritesThePassword) {
  FakeRouter router(FakeRouter::Echo::Wont, 1);  // the router does not echo: we echo locally
  InhandRouter r(local(router.port(), "admin", k_secret));
  test::clearLog();
  testing::internal::CaptureStdout();
  ASSERT_EQ(r.start(true), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return r.status() == InhandRouter::WlanOn; }));
  r.setCommand(InhandRouter::DisableWlan);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return r.status() == InhandRouter::WlanOff && router.wlan == 0; }));
  r.setCommand(InhandRouter::EnableWlan);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return r.status() == InhandRouter::WlanOn && router.wlan == 1; }));
  ASSERT_EQ(r.stop(), QZV_OK);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Router(config)#"), std::string::npos);  // the display shows the console
  EXPECT_NE(out.find("nvram commit"), std::string::npos);     // and our typing, echoed locally
  EXPECT_EQ(out.find(k_secret), std::string::npos);
  EXPECT_FALSE(test::logContains(k_secret));
  const auto lines = router.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "nvram set wl0_enable 0\r\n"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "service restart wl0\r\n"), lines.end());
  EXPECT_EQ(router.sessions, 3);
}

TEST(InhandRouter, FailuresEndTheConnectionAsDisconnected) {
  {
    InhandRouterSettings unresolvable = local(23, "admin", k_secret);
    unresolvable.host = "no-such-host.invalid";
    InhandRouter r(unresolvable);
    test::clearLog();
    ASSERT_EQ(r.start(false), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return r.status() == InhandRouter::Disconnected; }));
    EXPECT_TRUE(test::waitUntil([&] { return test::logContains("getaddrinfo() failed for no-such-host.invalid"); }));
  }
  {
    int port = 0;
    {
      LocalListener gone;
      port = gone.port;
    }
    InhandRouter r(local(port, "admin", k_secret));
    test::clearLog();
    ASSERT_EQ(r.start(false), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return r.status() == InhandRouter::Disconnected; }));
    EXPECT_TRUE(test::waitUntil([&] { return test::logContains("connect() failed:"); }));
  }
  {
    // A router that goes silent: the receive time-out ends the connection, and stop() does not wait for it.
    FakeRouter router(FakeRouter::Echo::Will, 1);
    router.silentAfterLogin = true;
    InhandRouter r(local(router.port(), "admin", k_secret));
    test::clearLog();
    ASSERT_EQ(r.start(false), QZV_OK);
    ASSERT_TRUE(qzv::test::waitUntil([&] { return router.sessions == 1 && !router.lines().empty(); }));
    ASSERT_EQ(r.stop(), QZV_OK);
    EXPECT_TRUE(r.ended());
    EXPECT_EQ(r.status(), InhandRouter::Disconnected);
  }
}

// A router console that streams text and never shows a prompt.
class StreamingRouter {
public:
  StreamingRouter() {
    m_thread = std::thread([this] {
      const std::string chunk(4096, 'y');
      while (!m_stop) {
        pollfd p{m_listener.fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const int fd = ::accept4(m_listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++sessions;
        while (!m_stop && ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
        ::close(fd);
      }
    });
  }
  ~StreamingRouter() {
    m_stop = true;
    m_thread.join();
  }
  int port() const { return m_listener.port; }
  std::atomic<int> sessions{0};

private:
  LocalListener m_listener;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A router that streams without its prompt: what is kept of the text stays
// small, the step gives up within its bound, and stop() returns within about a
// second whatever the router does.
TEST(InhandRouter, AStreamingRouterIsBoundedInMemoryTimeAndStop) {
  StreamingRouter router;
  InhandRouter r(local(router.port(), "admin", k_secret));
  test::clearLog();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(r.start(false), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return r.status() == InhandRouter::Disconnected; }));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(InhandRouter::k_stepTimeoutMs - 100));
  EXPECT_LT(took, std::chrono::milliseconds(InhandRouter::k_stepTimeoutMs + 2000));
  EXPECT_TRUE(test::logContains("no prompt [Router login:] from the router"));
  EXPECT_LE(r.maxReceivedKept(), InhandRouter::k_recvChunk + 64);
  // A new command opens a new streaming connection; stop() cuts it short.
  r.setCommand(InhandRouter::EnableWlan);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return router.sessions == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto s0 = std::chrono::steady_clock::now();
  ASSERT_EQ(r.stop(), QZV_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - s0, std::chrono::milliseconds(1000));
  EXPECT_TRUE(r.ended());
}

// A router that closes the connection before the last step is a failure, never a success.
TEST(InhandRouter, ARouterThatClosesEarlyIsDisconnected) {
  FakeRouter router(FakeRouter::Echo::Will, 0);
  router.closeAfterLogin = true;
  InhandRouter r(local(router.port(), "admin", k_secret));
  test::clearLog();
  ASSERT_EQ(r.start(false), QZV_OK);
  ASSERT_TRUE(qzv::test::waitUntil([&] { return r.status() == InhandRouter::Disconnected && router.sessions == 1; }));
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("the router closed the connection at step 2 of 10"); }));
  ASSERT_EQ(r.stop(), QZV_OK);
  EXPECT_FALSE(test::logContains(k_secret));
}

// Without a login the router says once that it is not configured and does nothing else.
TEST(InhandRouter, WithoutALoginItIsNotUsed) {
  LocalListener listener;
  InhandRouterSettings s = local(listener.port, "", k_secret);
  InhandRouter r(s);
  test::clearLog();
  ASSERT_EQ(r.start(false), QZV_OK);
  ASSERT_EQ(r.start(false), QZV_OK);
  r.setCommand(InhandRouter::EnableWlan);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(r.started());
  EXPECT_EQ(r.connections(), 0);
  pollfd p{listener.fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // nobody knocked
  EXPECT_EQ(test::logCount("[InhandRouter] not configured"), 1);
  EXPECT_EQ(r.status(), InhandRouter::Unknown);
  EXPECT_EQ(r.statusName(), "Unknown");
  ASSERT_EQ(r.stop(), QZV_OK);
}
