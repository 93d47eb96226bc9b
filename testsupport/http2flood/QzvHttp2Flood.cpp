#include "QzvHttp2Flood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace qzv::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t k_data = 0, k_headers = 1, k_rstStream = 3, k_settings = 4, k_ping = 6, k_goaway = 7,
                       k_continuation = 9;
constexpr std::uint8_t k_ack = 0x1, k_endHeaders = 0x4;
// The largest frame payload a peer must take before its settings say otherwise.
constexpr std::size_t k_frameBytes = 16384;
// Bytes kept queued on a connection: enough to keep its socket busy, little beside the
// server's memory when both share a process.
constexpr std::size_t k_queueBytes = 64 << 10;
constexpr auto k_sampleEvery = std::chrono::milliseconds(10);

void put24(std::string& s, std::size_t v) {
  s.push_back(static_cast<char>((v >> 16) & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
  s.push_back(static_cast<char>(v & 0xff));
}

void put32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
}

void frame(std::string& out, std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string const& payload) {
  put24(out, payload.size());
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  put32(out, stream & 0x7fffffffu);
  out += payload;
}

// An HPACK integer with an n-bit prefix whose other bits are `first`.
void hpackInt(std::string& s, std::uint8_t first, int n, std::uint64_t v) {
  const std::uint64_t max = (1u << n) - 1;
  if (v < max) {
    s.push_back(static_cast<char>(first | v));
    return;
  }
  s.push_back(static_cast<char>(first | max));
  v -= max;
  while (v >= 128) {
    s.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  s.push_back(static_cast<char>(v));
}

void hpackString(std::string& s, std::string const& v) {
  hpackInt(s, 0, 7, v.size());
  s += v;
}

// The header block of a gRPC call of `path`: :method POST and :scheme http indexed,
// the rest literal without indexing (names from the static table where it has them).
std::string requestHeaders(std::string const& path, int port) {
  std::string b;
  b.push_back(static_cast<char>(0x83));  // :method POST
  b.push_back(static_cast<char>(0x86));  // :scheme http
  hpackInt(b, 0, 4, 4);                  // :path
  hpackString(b, path);
  hpackInt(b, 0, 4, 1);  // :authority
  hpackString(b, "127.0.0.1:" + std::to_string(port));
  hpackInt(b, 0, 4, 31);  // content-type
  hpackString(b, "application/grpc");
  b.push_back(0);  // te, a name of its own
  hpackString(b, "te");
  hpackString(b, "trailers");
  return b;
}

std::int64_t statusKiB(pid_t pid, char const* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::atoll(line.c_str() + n);
  }
  return 0;
}

// Resets the process's peak resident size, so that its VmHWM tells the flood's peak.
bool resetPeak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// One connection of the client: a non-blocking socket with what is queued for it. It
// answers the server's SETTINGS and PINGs as a client must and drops all else it reads.
class Connection {
public:
  explicit Connection(int port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(m_fd);
      m_fd = -1;
      return;
    }
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_out = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    frame(m_out, k_settings, 0, 0, "");
  }
  ~Connection() {
    if (m_fd >= 0) close(m_fd);
  }
  Connection(Connection const&) = delete;
  Connection& operator=(Connection const&) = delete;

  bool alive() const { return m_fd >= 0 && !m_ended; }
  bool connected() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  std::size_t queued() const { return m_out.size() - m_outAt; }
  void queue(std::string const& bytes) { m_out += bytes; }
  std::uint64_t written() const { return m_written; }

  // Reads what has come and writes what it can, without waiting.
  void pump(short revents) {
    if (!alive()) return;
    if (revents & (POLLIN | POLLHUP | POLLERR)) readAll();
    if (alive() && queued() > 0) writeSome();
  }

private:
  void readAll() {
    char buf[16384];
    for (;;) {
      const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
      if (n > 0) {
        m_in.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      m_ended = true;  // closed or reset
      return;
    }
    std::size_t at = 0;
    while (m_in.size() - at >= 9) {
      const auto* p = reinterpret_cast<unsigned char const*>(m_in.data() + at);
      const std::size_t len = (std::size_t{p[0]} << 16) | (std::size_t{p[1]} << 8) | p[2];
      if (m_in.size() - at < 9 + len) break;
      const std::uint8_t type = p[3], flags = p[4];
      if (type == k_settings && !(flags & k_ack)) frame(m_out, k_settings, k_ack, 0, "");
      if (type == k_ping && !(flags & k_ack)) frame(m_out, k_ping, k_ack, 0, m_in.substr(at + 9, len));
      if (type == k_goaway) m_ended = true;
      at += 9 + len;
    }
    m_in.erase(0, at);
  }
  void writeSome() {
    while (queued() > 0) {
      const ssize_t n = send(m_fd, m_out.data() + m_outAt, queued(), MSG_NOSIGNAL);
      if (n > 0) {
        m_outAt += static_cast<std::size_t>(n);
        m_written += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      m_ended = true;
      return;
    }
    if (m_outAt == m_out.size() || m_outAt > k_queueBytes) {
      m_out.erase(0, m_outAt);
      m_outAt = 0;
    }
  }

  int m_fd = -1;
  bool m_ended = false;
  std::string m_out, m_in;
  std::size_t m_outAt = 0;
  std::uint64_t m_written = 0;
};

// What every flood shares: its connections, the watch on the server's memory and the bounds.
class Flood {
public:
  explicit Flood(FloodLimits const& lim) : m_lim(lim), m_start(Clock::now()) {
    m_peakReset = resetPeak(lim.watch);
    m_r.idleKiB = residentKiB(lim.watch);
    m_nextSample = m_start + k_sampleEvery;
  }

  // A new connection in slot i (the one there before, ended, is counted).
  bool reconnect(std::unique_ptr<Connection>& c) {
    if (c) {
      m_r.bytes += c->written();
      ++m_r.endedByServer;
    }
    c = std::make_unique<Connection>(m_lim.port);
    if (!c->connected()) {
      m_r.error = "cannot connect to 127.0.0.1:" + std::to_string(m_lim.port) + ": " + std::strerror(errno);
      return false;
    }
    ++m_r.connections;
    return true;
  }

  // Lets the connections read and write for a moment; false once a bound ends the flood.
  bool pump(std::vector<std::unique_ptr<Connection>>& conns) {
    std::vector<pollfd> fds;
    for (auto const& c : conns) {
      fds.push_back({c->fd(), static_cast<short>(POLLIN | (c->queued() > 0 ? POLLOUT : 0)), 0});
    }
    poll(fds.data(), fds.size(), 5);
    for (std::size_t i = 0; i < conns.size(); ++i) conns[i]->pump(fds[i].revents);
    return withinBounds();
  }

  bool withinBounds() {
    const auto now = Clock::now();
    if (now >= m_nextSample) {
      m_nextSample = now + k_sampleEvery;
      sample();
      if (m_r.peakGrowthKiB >= m_lim.capKiB) {
        m_r.stoppedAtCap = true;
        return false;
      }
    }
    return now - m_start < m_lim.time;
  }

  FloodResult finish(std::vector<std::unique_ptr<Connection>>& conns) {
    for (auto& c : conns) {
      if (c) m_r.bytes += c->written();
    }
    sample();
    if (m_peakReset) m_r.peakGrowthKiB = std::max(m_r.peakGrowthKiB, statusKiB(m_lim.watch, "VmHWM:") - m_r.idleKiB);
    m_r.seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    conns.clear();
    return m_r;
  }

  FloodResult& result() { return m_r; }

private:
  void sample() { m_r.peakGrowthKiB = std::max(m_r.peakGrowthKiB, residentKiB(m_lim.watch) - m_r.idleKiB); }

  FloodLimits m_lim;
  Clock::time_point m_start, m_nextSample;
  bool m_peakReset = false;
  FloodResult m_r;
};

}  // namespace

std::int64_t residentKiB(pid_t pid) { return statusKiB(pid, "VmRSS:"); }

std::string FloodResult::text() const {
  std::ostringstream s;
  s << frames << " frames, " << bytes << " bytes on " << connections << " connections (" << endedByServer
    << " ended by the server) in " << seconds << " s; resident memory " << idleKiB / 1024 << " MiB before, peak +"
    << peakGrowthKiB / 1024 << " MiB" << (stoppedAtCap ? " (stopped at the cap)" : "")
    << (error.empty() ? "" : "; " + error);
  return s.str();
}

FloodResult callFlood(FloodLimits const& lim, std::string const& path, CallFlood kind, std::uint64_t calls) {
  Flood flood(lim);
  std::vector<std::unique_ptr<Connection>> conns(1);
  const std::string block = requestHeaders(path, lim.port);
  std::string cancel;
  put32(cancel, 0x8);  // CANCEL
  std::uint32_t stream = 1;
  FloodResult& r = flood.result();
  if (!flood.reconnect(conns[0])) return flood.finish(conns);
  std::uint64_t sent = 0;
  while (sent < calls) {
    if (!conns[0]->alive()) {
      if (!flood.reconnect(conns[0])) break;
      stream = 1;
    }
    // A batch of calls, each opened and (in a rapid reset) cancelled at once.
    std::string batch;
    for (int i = 0; i < 64 && sent < calls; ++i, ++sent, stream += 2) {
      frame(batch, k_headers, k_endHeaders, stream, block);
      ++r.frames;
      if (kind == CallFlood::RapidReset) {
        frame(batch, k_rstStream, 0, stream, cancel);
        ++r.frames;
      }
    }
    conns[0]->queue(batch);
    bool within = true;
    while (within && conns[0]->alive() && conns[0]->queued() > k_queueBytes) within = flood.pump(conns);
    if (!within || !flood.pump(conns)) break;
  }
  // What is queued still goes out, within the bounds.
  while (conns[0] && conns[0]->alive() && conns[0]->queued() > 0 && flood.pump(conns)) {
  }
  return flood.finish(conns);
}

FloodResult headerBlockFlood(FloodLimits const& lim, std::string const& path, HeaderFlood kind, int connections,
                             std::uint64_t bytesPerConnection) {
  Flood flood(lim);
  FloodResult& r = flood.result();
  std::vector<std::unique_ptr<Connection>> conns(static_cast<std::size_t>(connections));
  std::vector<std::uint64_t> left(conns.size(), bytesPerConnection);
  // The first fragment: the call's headers, then (for an endless value) the start of a
  // header whose value is said to be 2 GiB long.
  std::string first = requestHeaders(path, lim.port);
  if (kind == HeaderFlood::EndlessValue) {
    first.push_back(0);
    hpackString(first, "x-flood");
    hpackInt(first, 0, 7, 0x7fffffffu);
  }
  std::string payload;
  if (kind == HeaderFlood::EndlessValue) {
    payload.assign(k_frameBytes, 'v');
  } else {
    // Complete headers of 5 bytes: literal without indexing, name "x", value "y".
    while (payload.size() + 5 <= k_frameBytes) payload += std::string("\x00\x01x\x01y", 5);
  }
  std::string continuation;
  frame(continuation, k_continuation, 0, 1, payload);
  auto start = [&](std::unique_ptr<Connection>& c) {
    if (!flood.reconnect(c)) return false;
    std::string h;
    frame(h, k_headers, 0, 1, first);  // neither END_HEADERS nor END_STREAM
    c->queue(h);
    ++r.frames;
    return true;
  };
  bool ok = true;
  for (auto& c : conns) ok = ok && start(c);
  while (ok) {
    bool any = false;
    for (std::size_t i = 0; i < conns.size() && ok; ++i) {
      if (left[i] == 0) continue;
      any = true;
      if (!conns[i]->alive()) {
        ok = start(conns[i]);
        continue;
      }
      while (left[i] > 0 && conns[i]->queued() < k_queueBytes) {
        conns[i]->queue(continuation);
        ++r.frames;
        left[i] -= std::min<std::uint64_t>(left[i], payload.size());
      }
    }
    if (!any) break;
    ok = ok && flood.pump(conns);
  }
  // What is queued still goes out, within the bounds.
  auto queued = [&] {
    return std::any_of(conns.begin(), conns.end(), [](auto const& c) { return c && c->alive() && c->queued() > 0; });
  };
  while (ok && queued() && flood.pump(conns)) {
  }
  return flood.finish(conns);
}

}  // namespace qzv::test
