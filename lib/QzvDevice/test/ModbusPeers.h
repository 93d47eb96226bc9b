#pragma once
// Independent peers for the channel and Modbus tests: a relay between two
// pseudo-terminal pairs or two sockets that can hold back, split, repeat,
// corrupt or swallow the slave's replies, keep them until the test lets them go,
// or put other frames on the line before them, and libmodbus as the Modbus slave (RTU on a
// pseudo-terminal, TCP on 127.0.0.1). Every wait has a time-out; the threads are
// stopped and joined in the destructors before what they use goes.
#include <modbus/modbus.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace qzv::test {

// A device answers on time, whatever else its master's machine runs. So do these
// peers: their threads, and a test's own thread while it times the code under
// test, run SCHED_FIFO where the machine allows it, so that busy work beside the
// tests does not hold them past the reply waits the code under test keeps.
// Refused (no privilege), they run as they were.
class OnTime {
public:
  static constexpr int k_priority = 10;
  // The calling thread, for its whole life (a peer's own thread); false when refused.
  static bool thisThread() {
    sched_param sp{};
    sp.sched_priority = k_priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
  }
  // The calling thread, for the scope's life.
  OnTime() { m_kept = pthread_getschedparam(pthread_self(), &m_policy, &m_param) == 0 && thisThread(); }
  ~OnTime() {
    if (m_kept) (void)pthread_setschedparam(pthread_self(), m_policy, &m_param);
  }
  OnTime(const OnTime&) = delete;
  OnTime& operator=(const OnTime&) = delete;

private:
  bool m_kept = false;
  int m_policy = SCHED_OTHER;
  sched_param m_param{};
};

// A pseudo-terminal pair in raw mode: the master side stays here, the slave
// side is opened by path by the code under test.
struct PtyPair {
  int master = -1;
  int slave = -1;
  std::string path;
  PtyPair() {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    path = name;
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  ~PtyPair() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
};

// What the relay does with the next replies of the slave (Corrupt: one bit of
// the checksum flipped; Tamper: hands on what the relay's tamper function makes
// of the reply; Late: handed on 250 ms after it is complete; Hold: kept until the
// test lets it go, at once or just before a later reply).
enum class ReplyFault { None, Split, Late, Twice, Drop, Corrupt, Tamper, Hold };

// Forwards bytes between a client side and a slave side. Requests go through
// at once; a reply (the slave's bytes up to 5 ms of silence) is handled by the
// fault mode in force when it is complete.
class Relay {
public:
  Relay(int clientFd, int slaveFd) : m_client(clientFd), m_slave(slaveFd) {
    m_thread = std::thread([this] {
      (void)OnTime::thisThread();
      run();
    });
  }
  ~Relay() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  void setFault(ReplyFault f) { m_fault = f; }
  // The relay thread calls it on each reply while the fault is Tamper. It may be set at any
  // time: a reply that was already being handed on when the test moved on (the rest of a
  // reply that arrived late, in a second piece) is tampered by the one before or after.
  void setTamper(std::function<void(std::vector<std::uint8_t>&)> t) {
    std::lock_guard<std::mutex> lock(m_tamperLock);
    m_tamper = std::move(t);
  }
  // The replies kept under Hold go on the line at the relay's next turn, each in a write
  // of its own.
  void releaseHeld() {
    std::lock_guard<std::mutex> lock(m_tamperLock);
    m_releaseHeld = true;
  }
  // The replies kept under Hold go on the line just before the slave's next reply, each
  // in a write of its own, with between() run after each of those writes.
  void releaseHeldBeforeNextReply(std::function<void()> between = {}) {
    std::lock_guard<std::mutex> lock(m_tamperLock);
    m_heldBeforeNext = true;
    m_between = std::move(between);
  }
  // The frames (another slave's answer on the line, say) go on the line just before the
  // slave's next reply, each in a write of its own, with between() run after each of them.
  void putBeforeNextReply(std::vector<std::vector<std::uint8_t>> frames, std::function<void()> between = {}) {
    std::lock_guard<std::mutex> lock(m_tamperLock);
    m_before = std::move(frames);
    m_between = std::move(between);
  }
  // Replies complete at the slave so far (whatever became of them).
  int replies() const { return m_replies; }
  // Replies fully handed on (late ones count once they are written).
  int delivered() const { return m_delivered; }
  // Late or held replies not yet handed on.
  int latePending() const { return m_latePending; }
  // Waits until `n` replies were handed on (or swallowed), at most 5 s.
  bool waitDelivered(int n) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m_delivered < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

private:
  static void writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w > 0) {
        p += w;
        n -= static_cast<std::size_t>(w);
      } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
        return;
      }
    }
  }
  // Hands on the held replies when the test let them go at once.
  void releaseDue() {
    std::vector<std::vector<std::uint8_t>> held;
    {
      std::lock_guard<std::mutex> lock(m_tamperLock);
      if (!m_releaseHeld) return;
      m_releaseHeld = false;
      held.swap(m_held);
    }
    for (const auto& h : held) {
      writeAll(m_client, h.data(), h.size());
      ++m_delivered;
      --m_latePending;
    }
  }
  // What goes on the line before this reply: the frames put there, the held replies let
  // go before it; each in a write of its own, followed by the test's between().
  void writeBefore() {
    std::vector<std::vector<std::uint8_t>> frames, held;
    std::function<void()> between;
    {
      std::lock_guard<std::mutex> lock(m_tamperLock);
      frames.swap(m_before);
      if (m_heldBeforeNext) held.swap(m_held);
      m_heldBeforeNext = false;
      if (frames.empty() && held.empty()) return;
      between.swap(m_between);
    }
    for (const auto& f : frames) {
      writeAll(m_client, f.data(), f.size());
      if (between) between();
    }
    for (const auto& h : held) {
      writeAll(m_client, h.data(), h.size());
      ++m_delivered;
      --m_latePending;
      if (between) between();
    }
  }
  void handOn(const std::vector<std::uint8_t>& r) {
    const ReplyFault fault = m_fault.load();
    if (fault != ReplyFault::Hold) writeBefore();
    switch (fault) {
      case ReplyFault::None: writeAll(m_client, r.data(), r.size()); break;
      case ReplyFault::Split: {
        const std::size_t first = r.size() > 3 ? 3 : r.size() / 2;
        writeAll(m_client, r.data(), first);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        writeAll(m_client, r.data() + first, r.size() - first);
        break;
      }
      case ReplyFault::Late:  // handed on later by the loop, which keeps forwarding meanwhile
        m_late.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(250), r});
        ++m_latePending;
        return;
      case ReplyFault::Twice:
        writeAll(m_client, r.data(), r.size());
        writeAll(m_client, r.data(), r.size());
        break;
      case ReplyFault::Hold: {
        std::lock_guard<std::mutex> lock(m_tamperLock);
        m_held.push_back(r);
        ++m_latePending;
        return;
      }
      case ReplyFault::Drop: break;
      case ReplyFault::Tamper: {
        std::vector<std::uint8_t> t = r;
        {
          std::lock_guard<std::mutex> lock(m_tamperLock);
          if (m_tamper) m_tamper(t);
        }
        writeAll(m_client, t.data(), t.size());
        break;
      }
      case ReplyFault::Corrupt: {  // one bit of the checksum flipped
        std::vector<std::uint8_t> bad = r;
        if (!bad.empty()) bad.back() ^= 0x01;
        writeAll(m_client, bad.data(), bad.size());
        break;
      }
    }
    ++m_delivered;
  }
  void deliverDue() {
    const auto now = std::chrono::steady_clock::now();
    while (!m_late.empty() && m_late.front().first <= now) {
      writeAll(m_client, m_late.front().second.data(), m_late.front().second.size());
      m_late.erase(m_late.begin());
      ++m_delivered;
      --m_latePending;
    }
  }
  void run() {
    std::vector<std::uint8_t> reply;
    std::uint8_t buf[512];
    while (!m_stop) {
      deliverDue();
      releaseDue();
      pollfd fds[2] = {{m_client, POLLIN, 0}, {m_slave, POLLIN, 0}};
      const int r = ::poll(fds, 2, 5);
      if (r < 0 && errno != EINTR) break;
      if (r <= 0) {
        if (!reply.empty()) {  // 5 ms of silence: the reply is complete
          ++m_replies;
          handOn(reply);
          reply.clear();
        }
        continue;
      }
      if (fds[0].revents & POLLIN) {
        const ssize_t n = ::read(m_client, buf, sizeof buf);
        if (n > 0) writeAll(m_slave, buf, static_cast<std::size_t>(n));
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(m_slave, buf, sizeof buf);
        if (n > 0) reply.insert(reply.end(), buf, buf + n);
      }
      if ((fds[0].revents | fds[1].revents) & (POLLHUP | POLLERR)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int m_client;
  int m_slave;
  std::atomic<bool> m_stop{false};
  std::atomic<ReplyFault> m_fault{ReplyFault::None};
  std::atomic<int> m_replies{0};
  std::atomic<int> m_delivered{0};
  std::atomic<int> m_latePending{0};
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::vector<std::uint8_t>>> m_late;
  std::mutex m_tamperLock;  // m_tamper and what goes before a reply, set by the test while the relay thread runs
  std::function<void(std::vector<std::uint8_t>&)> m_tamper;
  std::vector<std::vector<std::uint8_t>> m_held;    // kept under Hold
  bool m_releaseHeld = false;                       // the held replies go now
  bool m_heldBeforeNext = false;                    // the held replies go before the next reply
  std::vector<std::vector<std::uint8_t>> m_before;  // frames that go before the next reply
  std::function<void()> m_between;                  // run after each of those writes
  std::thread m_thread;
};

// libmodbus answering as slave `unit` from its own register map.
class LibmodbusSlave {
public:
  static constexpr int k_size = 8192;
  // RTU on the serial device at `path`.
  LibmodbusSlave(const std::string& path, int unit) {
    m_ctx = modbus_new_rtu(path.c_str(), 115200, 'N', 8, 1);
    init(unit);
    if (modbus_connect(m_ctx) != 0) throw std::runtime_error("libmodbus cannot open " + path);
    m_thread = std::thread([this] {
      (void)OnTime::thisThread();
      serveRtu();
    });
  }
  // TCP on 127.0.0.1, on `port` (0: a port of the kernel's choice).
  explicit LibmodbusSlave(int unit, int port = 0) {
    m_ctx = modbus_new_tcp("127.0.0.1", port);
    init(unit);
    m_listen = modbus_tcp_listen(m_ctx, 1);
    if (m_listen < 0) throw std::runtime_error("libmodbus cannot listen");
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      (void)OnTime::thisThread();
      serveTcp();
    });
  }
  ~LibmodbusSlave() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
    modbus_close(m_ctx);
    modbus_free(m_ctx);
    modbus_mapping_free(m_map);
  }
  LibmodbusSlave(const LibmodbusSlave&) = delete;
  LibmodbusSlave& operator=(const LibmodbusSlave&) = delete;

  int port() const { return m_port; }
  int served() const { return m_served; }
  // Holds the slave once: after answering its next request it reads nothing for ms
  // (requests queue on the line meanwhile and are then answered back to back).
  void holdOnce(int ms) { m_holdMs = ms; }
  // When the hold began and ended (steady clock); both unset until then.
  std::chrono::steady_clock::time_point holdBegan() const { return m_holdBegan.load(); }
  std::chrono::steady_clock::time_point holdEnded() const { return m_holdEnded.load(); }
  // A model of the device behind the registers: runs under the map's lock
  // after every request the slave has answered.
  void setDevice(std::function<void(modbus_mapping_t&)> device) {
    std::lock_guard<std::mutex> g(m_lock);
    m_device = std::move(device);
  }
  // The requests answered so far, each as function code, first address and
  // (for register writes) the first value written; taken under the map's lock.
  struct Request {
    int function;
    int address;
    int value;
  };
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
  }
  // Access to the slave's map under its lock.
  template <typename F>
  void withMap(F&& f) {
    std::lock_guard<std::mutex> g(m_lock);
    f(*m_map);
  }

private:
  void init(int unit) {
    if (m_ctx == nullptr) throw std::runtime_error("libmodbus context");
    modbus_set_slave(m_ctx, unit);
    m_map = modbus_mapping_new(k_size, k_size, k_size, k_size);
  }
  // Waits up to 20 ms for fd to be readable.
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 20) > 0;
  }
  void serveOne() {
    std::uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
    const int rc = modbus_receive(m_ctx, q);
    int hold = 0;
    if (rc > 0) {
      std::lock_guard<std::mutex> g(m_lock);
      (void)modbus_reply(m_ctx, q, rc, m_map);
      const int h = modbus_get_header_length(m_ctx);
      if (rc >= h + 5) {
        const int fn = q[h];
        const int addr = (q[h + 1] << 8) | q[h + 2];
        int value = -1;
        if (fn == 6) value = (q[h + 3] << 8) | q[h + 4];
        if (fn == 16 && rc >= h + 8) value = (q[h + 6] << 8) | q[h + 7];
        m_requests.push_back({fn, addr, value});
      }
      if (m_device) m_device(*m_map);
      ++m_served;
      hold = m_holdMs.exchange(0);
    } else if (rc < 0) {
      m_lost = true;
    }
    if (hold > 0) {  // outside the map's lock: the test may look at the map meanwhile
      m_holdBegan = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(hold));
      m_holdEnded = std::chrono::steady_clock::now();
    }
  }
  void serveRtu() {
    while (!m_stop) {
      if (readable(modbus_get_socket(m_ctx))) serveOne();
    }
  }
  void serveTcp() {
    int conn = -1;
    while (!m_stop) {
      if (conn < 0) {
        if (!readable(m_listen)) continue;
        conn = ::accept(m_listen, nullptr, nullptr);
        if (conn < 0) continue;
        modbus_set_socket(m_ctx, conn);
        m_lost = false;
      }
      if (readable(conn)) serveOne();
      if (m_lost) {  // the client went: wait for the next one
        ::close(conn);
        conn = -1;
        modbus_set_socket(m_ctx, -1);
      }
    }
    if (conn >= 0) {
      ::close(conn);
      modbus_set_socket(m_ctx, -1);
    }
  }
  modbus_t* m_ctx = nullptr;
  modbus_mapping_t* m_map = nullptr;
  int m_listen = -1;
  int m_port = 0;
  std::mutex m_lock;
  std::function<void(modbus_mapping_t&)> m_device;
  std::vector<Request> m_requests;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_lost{false};
  std::atomic<int> m_served{0};
  std::atomic<int> m_holdMs{0};
  std::atomic<std::chrono::steady_clock::time_point> m_holdBegan{}, m_holdEnded{};
  std::thread m_thread;
};

// A Modbus RTU line on two pseudo-terminal pairs: the device under test opens
// ours.path, libmodbus answers as `unit` behind theirs, and the relay between
// them can spoil replies. The slave and then the relay stop first.
struct RtuSlaveLine {
  PtyPair ours, theirs;
  std::unique_ptr<Relay> relay;
  std::unique_ptr<LibmodbusSlave> slave;
  explicit RtuSlaveLine(int unit) {
    relay = std::make_unique<Relay>(ours.master, theirs.master);
    slave = std::make_unique<LibmodbusSlave>(theirs.path, unit);
  }
  RtuSlaveLine(const RtuSlaveLine&) = delete;
  RtuSlaveLine& operator=(const RtuSlaveLine&) = delete;
  ~RtuSlaveLine() { stop(); }
  // Stops the slave and the relay (a derived line whose device model the slave
  // calls stops them in its own destructor, before the model goes).
  void stop() {
    slave.reset();
    relay.reset();
  }
  std::uint16_t reg(int a) {
    std::uint16_t v = 0;
    slave->withMap([&](modbus_mapping_t& m) { v = m.tab_registers[a]; });
    return v;
  }
};

// A listening socket on 127.0.0.1 (port of the kernel's choice).
struct LocalListener {
  int fd = -1;
  int port = 0;
  LocalListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
      throw std::runtime_error("listen on 127.0.0.1 failed");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  // Accepts one connection within 5 s; -1 otherwise.
  int acceptOne() const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return -1;
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~LocalListener() {
    if (fd >= 0) ::close(fd);
  }
};

// Connects to 127.0.0.1:port (blocking); -1 on failure.
inline int connectLocal(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// A TCP relay: the client under test connects to `port()`, the relay connects
// on to the server at `serverPort` once the client is in, then forwards.
class TcpRelay {
public:
  explicit TcpRelay(int serverPort) : m_serverPort(serverPort) {
    m_accept = std::thread([this] {
      (void)OnTime::thisThread();
      m_clientFd = m_listener.acceptOne();
      if (m_clientFd < 0) return;
      m_serverFd = connectLocal(m_serverPort);
      if (m_serverFd < 0) return;
      std::lock_guard<std::mutex> g(m_lock);
      m_relay = std::make_unique<Relay>(m_clientFd, m_serverFd);
      m_ready = true;
    });
  }
  ~TcpRelay() {
    if (m_accept.joinable()) m_accept.join();
    m_relay.reset();
    if (m_clientFd >= 0) ::close(m_clientFd);
    if (m_serverFd >= 0) ::close(m_serverFd);
  }
  int port() const { return m_listener.port; }
  // The relay once the client has connected (waits up to 5 s), or null.
  Relay* relay() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_ready && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::mutex> g(m_lock);
    return m_relay.get();
  }

private:
  LocalListener m_listener;
  int m_serverPort;
  int m_clientFd = -1;
  int m_serverFd = -1;
  std::mutex m_lock;
  std::atomic<bool> m_ready{false};
  std::unique_ptr<Relay> m_relay;
  std::thread m_accept;
};

}  // namespace qzv::test
