/*
 * Keeps a slave's offset to a master's clock up to date by trading 24-byte messages over TCP.
 * startSync() launches one thread that runs either masterLoop(), which answers requests, or
 * slaveLoop(), which sends them and turns valid replies into m_offset. Both feed received stamps
 * to a TimeSynchronizer made anew for each connection, and the next message sent carries its
 * result. m_mutex guards the connection descriptor and the wake-ups through m_cv, while atomics
 * carry the offset and states to other threads. stopSync() clears m_running, shuts the connection
 * down and joins the thread.
 */
#include "QzvTimeSyncP2P.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "QzvLogger.h"
#include "QzvSingleton.h"

namespace qzv {

namespace {

// Message times and makeTimestamp() both read this clock, so setting the wall clock does not shift
// the offset.
std::uint64_t monoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}
std::uint64_t nowUs() { return monoNs() / 1000; }

// Shifting instead of copying memory keeps the layout the same on any host: 0x00ABCDEF becomes EF
// CD AB 00.
void putU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putU64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t getU32(std::uint8_t const* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t getU64(std::uint8_t const* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// This strerror_r returns the text and may leave buf unused, so the returned pointer is what
// counts.
std::string errText(int err) {
  char buf[128];
  return std::string(strerror_r(err, buf, sizeof(buf)));
}

bool sendMessage(int fd, TimeSyncMessage const& msg, std::string* err) {
  std::uint8_t buf[TimeSyncMessage::k_size];
  msg.encode(buf);
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
  // could end the process.
  ssize_t n = ::send(fd, buf, sizeof(buf), MSG_NOSIGNAL);
  if (n == static_cast<ssize_t>(sizeof(buf))) return true;
  *err = n < 0 ? errText(errno) : "short send";
  return false;
}

}  // namespace

void TimeSyncMessage::encode(std::uint8_t* out) const {
  putU32(out + 0, sendStamp);
  putU32(out + 4, minDelta);
  putU64(out + 8, sendTimeUs);
  putU32(out + 16, remoteEstimate);
  putU32(out + 20, reserved);
}

// *msg is written only on success, so a rejected message leaves the caller's value as it was.
bool TimeSyncMessage::decode(std::uint8_t const* in, std::size_t len, TimeSyncMessage* msg) {
  if (len != k_size) return false;
  TimeSyncMessage m;
  m.sendStamp = getU32(in + 0);
  m.minDelta = getU32(in + 4);
  m.sendTimeUs = getU64(in + 8);
  m.remoteEstimate = getU32(in + 16);
  m.reserved = getU32(in + 20);
  if (m.sendTimeUs == 0) return false;
  *msg = m;
  return true;
}

TimeSyncMessage TimeSyncMessage::build(std::uint64_t now, TimeSynchronizer const& sync) {
  TimeSyncMessage m;
  m.sendStamp = static_cast<std::uint32_t>(now >> 3) & 0xFFFFFFu;
  m.minDelta = sync.localMin().best();
  m.sendTimeUs = now;
  if (sync.isSynchronized()) {
    // The difference is known modulo 2^26 us, which is 23 bits in 8 us units, hence the mask. A
    // difference of 800 us (100 units) at now = 8000 us (1000 units) gives 1100.
    m.remoteEstimate =
        ((sync.remoteDifferenceUs() >> 3) + static_cast<std::uint32_t>(now >> 3)) & 0x7FFFFFu;
  }
  return m;
}

std::uint64_t _AdjustRecvTime(std::uint64_t r, std::uint64_t sendTimeUs) {
  // Adding 4 maps -4..4 to 0..8, so one unsigned comparison tests both sides. With a send time of
  // 1000, 996 gives 0 and becomes 1001, while 1005 gives 9 and stays.
  std::uint32_t d = static_cast<std::uint32_t>(r - sendTimeUs) + 4u;
  return d <= 8u ? r + 5 : r;
}

std::int64_t _NextSlaveOffset(int count, std::int64_t oldOffsetNs, std::int64_t diffUs) {
  if (count < 20) return diffUs * 1000;
  double const a = 0.8;
  // For an old offset of 100000 ns and a difference of 200 us this is 80000 + 40000 + 0.5, which
  // the cast cuts to 120000.
  double blended = a * static_cast<double>(oldOffsetNs) + (1.0 - a) * 1000.0 * static_cast<double>(diffUs) + 0.5;
  return static_cast<std::int64_t>(blended);
}

std::uint64_t _ExpandRemoteEstimate(std::uint64_t r, std::uint32_t estimate) {
  std::uint64_t local = (r >> 3) & 0x7FFFFFu;
  std::uint64_t R = estimate & 0x7FFFFFu;
  std::uint64_t X = ((r >> 3) & ~static_cast<std::uint64_t>(0x7FFFFF)) | R;
  // The upper bits come from the local time, so an estimate across a 23-bit wrap is off by
  // 0x800000. The two corrections keep X between 0x600000 units (about 50 s) behind and 0x1FFFFF
  // units (about 17 s) ahead of local time. Local 0x7FFFF0 with estimate 0x10 is moved up one
  // period, to 0x20 units ahead.
  if (R > local && R - local > 0x1FFFFF) X -= 0x800000;
  if (R <= local && local - R > 0x600000) X += 0x800000;
  return X;
}

// The process logger is built first so that it outlives the reports of stopSync at exit.
QzvTimeSyncP2P::QzvTimeSyncP2P() { Singleton<QzvLogger>::instance(); }

QzvTimeSyncP2P::~QzvTimeSyncP2P() { stopSync(); }

QzvSt QzvTimeSyncP2P::startSync(bool master, std::string const& address, std::uint16_t port) {
  // A second start while running changes nothing and ignores its arguments. QZV_OK does not mean
  // that the master listens or the slave is connected; waitSynchronized() tells that.
  if (m_running.load()) return QZV_OK;
  // A loop that ended by itself is collected before a new one starts.
  if (m_thread.joinable()) m_thread.join();
  m_master.store(master);
  // Set before the thread starts, because both loops run only while it is true and
  // waitSynchronized() gives up when it is false.
  m_running.store(true);
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    // The loops read the address and port without the lock, which holds only because they are
    // written here while no sync thread exists.
    m_address = address;
    m_port = port;
    m_listenProblem.clear();
    m_endpointTaken.store(false);
  }
  m_thread = std::thread([this] {
    if (m_master.load()) {
      masterLoop();
    } else {
      slaveLoop();
    }
  });
  return QZV_OK;
}

void QzvTimeSyncP2P::stopSync() {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Changed under the mutex so that a waiter that has just tested its condition cannot miss the
    // notification.
    m_running.store(false);
    m_cv.notify_all();
    // Ends a blocked read of the current connection.
    if (m_conn >= 0) ::shutdown(m_conn, SHUT_RDWR);
  }
  // Joined after the lock is released: the ending loop takes m_mutex in closeConnection() and
  // would otherwise deadlock. The descriptor is only shut down above, as the loop still uses and
  // closes it.
  if (m_thread.joinable()) m_thread.join();
}

double QzvTimeSyncP2P::makeTimestamp() const {
  // The signed sum lets a negative offset move the time back.
  return static_cast<double>(static_cast<std::int64_t>(monoNs()) + m_offset.load()) / 1e9;
}

void QzvTimeSyncP2P::markSynchronized(bool synchronized) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_synchronized.store(synchronized);
  m_cv.notify_all();
}

bool QzvTimeSyncP2P::waitSynchronized(int timeoutMs) {
  std::unique_lock<std::mutex> lk(m_mutex);
  // A master that cannot listen does not wait out the time: its reason is known.
  m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] {
    return m_synchronized.load() || !m_running.load() || (m_master.load() && !m_listenProblem.empty());
  });
  return m_synchronized.load();
}

std::string QzvTimeSyncP2P::listenEndpoint() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return (m_address.empty() ? std::string("127.0.0.1") : m_address) + ":" + std::to_string(m_port);
}

std::string QzvTimeSyncP2P::listenProblem() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_listenProblem;
}

bool QzvTimeSyncP2P::pause(int ms) {
  std::unique_lock<std::mutex> lk(m_mutex);
  m_cv.wait_for(lk, std::chrono::milliseconds(ms), [this] { return !m_running.load(); });
  return m_running.load();
}

void QzvTimeSyncP2P::setConnection(int fd) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_conn = fd;
  // A stopSync() that ran before this descriptor was stored could not shut it down, so that is
  // made up for here.
  if (!m_running.load() && fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void QzvTimeSyncP2P::closeConnection() {
  std::lock_guard<std::mutex> lk(m_mutex);
  // Closing and clearing under one lock keeps stopSync() from shutting down a descriptor number
  // that has been reused.
  if (m_conn >= 0) ::close(m_conn);
  m_conn = -1;
}

int QzvTimeSyncP2P::readMessage(int fd, int timeoutMs, TimeSyncMessage* msg, std::string* err) {
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    // poll takes a negative time-out as waiting without limit, so it is raised to 0.
    rc = ::poll(&p, 1, std::max(timeoutMs, 0));
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) {
    *err = "no message within " + std::to_string(timeoutMs) + " ms";
    return -1;
  }
  if (rc < 0) {
    *err = errText(errno);
    return -1;
  }
  std::uint8_t buf[TimeSyncMessage::k_size];
  ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
  if (n == 0) {
    *err = "End of file";
    return -1;
  }
  if (n < 0) {
    *err = errText(errno);
    return -1;
  }
  return TimeSyncMessage::decode(buf, static_cast<std::size_t>(n), msg) ? 1 : 0;
}

void QzvTimeSyncP2P::masterLoop() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(m_port);
  // No configured address listens on loopback only: all interfaces only when named.
  if (m_address.empty()) {
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else if (inet_pton(AF_INET, m_address.c_str(), &addr.sin_addr) != 1) {
    // An unusable address ends the loop instead of being retried, since it can only change through
    // a new startSync().
    _QZV_ERROR(QZV_FAULT, "[QzvTimeSyncP2P] invalid listening address [{:s}]", m_address);
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_listenProblem = "cannot listen on [" + m_address + "]: not an IPv4 address";
      m_running.store(false);
      m_cv.notify_all();
    }
    return;
  }
  while (m_running.load()) {
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (lfd < 0 || ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
        ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(lfd, 128) != 0) {
      // Saved at once, because the calls below may overwrite errno.
      const int err = errno;
      // Built before the lock is taken, since listenEndpoint() locks the same non-recursive mutex.
      std::string problem = "cannot listen on " + listenEndpoint() + ": " + errText(err);
      if (err == EADDRINUSE) problem += " (another program holds it: another instance may be running)";
      _QZV_ERROR(QZV_FAULT, "[QzvTimeSyncP2P] {}", problem);
      if (lfd >= 0) ::close(lfd);
      {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_listenProblem = std::move(problem);
        m_endpointTaken.store(err == EADDRINUSE);
        m_cv.notify_all();
      }
      // The endpoint may become free later, so listening is tried again every 4 s until stopSync()
      // ends the pause.
      pause(4000);
      continue;
    }
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_listenProblem.clear();
      m_endpointTaken.store(false);
    }
    // The master is the reference clock, so it counts as synchronised as soon as it listens,
    // without any slave.
    markSynchronized(true);
    while (m_running.load()) {
      _QZV_INFO("[QzvTimeSyncP2P] Listenning on {}", m_port);
      int cfd = -1;
      while (m_running.load() && cfd < 0) {
        pollfd p{lfd, POLLIN, 0};
        // stopSync() does not touch the listening socket; the 100 ms slices let the loop notice
        // the stop.
        if (::poll(&p, 1, 100) <= 0) continue;
        cfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (cfd < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
          _QZV_ERROR(QZV_FAULT, "[QzvTimeSyncP2P] accept failed: {}", errText(errno));
          // A lasting failure, such as no free descriptors, leaves the connection queued and poll
          // ready; the pause prevents a busy loop.
          pause(100);
        }
      }
      if (cfd < 0) break;
      int nodelay = 1;
      ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof(nodelay));
      setConnection(cfd);
      // Minima measured against one slave's clock mean nothing for the next, so each connection
      // starts empty.
      TimeSynchronizer sync;
      std::string err;
      // The next valid request is due by this time: the first soon after the accept,
      // later ones within the read time-out. Invalid bytes do not move it, so a peer
      // that holds the connection without a valid exchange is dropped in time.
      int boundMs = m_firstExchangeTimeoutMs.load();
      auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
      while (m_running.load()) {
        TimeSyncMessage req;
        // Rounded up so that a remainder below 1 ms still counts as time left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        int got = left.count() <= 0 ? 0 : readMessage(cfd, static_cast<int>(left.count()), &req, &err);
        // A read that ends at the deadline reports the whole bound, not the shorter remainder that
        // readMessage() was given.
        if (left.count() <= 0 || (got < 0 && std::chrono::steady_clock::now() >= due)) {
          err = "no valid message within " + std::to_string(boundMs) + " ms";
          break;
        }
        if (got < 0) break;
        if (got == 0) continue;
        // With the defaults, a first valid request 300 ms after the accept moves the deadline from
        // 1000 ms to 10300 ms.
        boundMs = m_readTimeoutMs.load();
        due = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        std::uint64_t r = _AdjustRecvTime(nowUs(), req.sendTimeUs);
        sync.OnAuthenticatedDatagramTimestamp(req.sendStamp, r);
        sync.OnPeerMinDeltaTS24(req.minDelta);
        // Built after both estimator updates, so the reply already reflects this request; the
        // clock is read again for its send time.
        if (!sendMessage(cfd, TimeSyncMessage::build(nowUs(), sync), &err)) break;
      }
      if (m_running.load()) _QZV_ERROR(QZV_FAULT, "Lost time sync slave. {}", err);
      closeConnection();
    }
    ::close(lfd);
  }
}

// Connects without blocking past a stopSync: the attempt is polled in short
// slices while the sync runs.
bool QzvTimeSyncP2P::connectInterruptible(int fd, sockaddr const* addr, unsigned len, std::string* err) {
  // Every path below ends at the restoring call, so later sends block again instead of failing
  // when the buffer is full.
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  bool ok = false;
  if (::connect(fd, addr, static_cast<socklen_t>(len)) == 0) {
    ok = true;
  } else if (errno != EINPROGRESS) {
    *err = errText(errno);
  } else {
    while (true) {
      if (!m_running.load()) {
        *err = "stopped";
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      int rc = ::poll(&p, 1, 100);
      if (rc < 0 && errno != EINTR) {
        *err = errText(errno);
        break;
      }
      if (rc <= 0) continue;
      // A socket also turns writable when the connect failed; SO_ERROR tells the two apart.
      int soErr = 0;
      socklen_t l = sizeof(soErr);
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &l);
      if (soErr != 0) {
        *err = errText(soErr);
      } else {
        ok = true;
      }
      break;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return ok;
}

void QzvTimeSyncP2P::slaveLoop() {
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
  auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (inet_pton(AF_INET6, m_address.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(m_port);
    len = sizeof(sockaddr_in6);
  } else if (inet_pton(AF_INET, m_address.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(m_port);
    len = sizeof(sockaddr_in);
  } else {
    _QZV_ERROR(QZV_FAULT, "[QzvTimeSyncP2P] invalid master address [{:s}]", m_address);
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_running.store(false);
      m_cv.notify_all();
    }
    return;
  }
  m_synchronized.store(false);
  while (m_running.load()) {
    _QZV_INFO("[QzvTimeSyncP2P] Try connecting to master...");
    std::string err;
    int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      err = errText(errno);
    } else {
      // Registered before connecting, so closeConnection() below releases it whether or not the
      // connect succeeds.
      setConnection(fd);
      if (!connectInterruptible(fd, reinterpret_cast<sockaddr*>(&ss), len, &err)) {
        // err holds the reason
      } else {
        int nodelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof(nodelay));
        TimeSynchronizer sync;
        // Starts at 0 on each connection, so after a reconnect the first 20 replies set the offset
        // outright again.
        int count = 0;
        m_validReplies.store(0);
        while (m_running.load()) {
          if (!sendMessage(fd, TimeSyncMessage::build(nowUs(), sync), &err)) break;
          TimeSyncMessage rep;
          int got = readMessage(fd, m_readTimeoutMs.load(), &rep, &err);
          if (got < 0) break;
          if (got == 0) continue;
          std::uint64_t r = _AdjustRecvTime(nowUs(), rep.sendTimeUs);
          sync.OnAuthenticatedDatagramTimestamp(rep.sendStamp, r);
          sync.OnPeerMinDeltaTS24(rep.minDelta);
          std::uint64_t X = _ExpandRemoteEstimate(r, rep.remoteEstimate);
          // X is the master's estimate of this clock when it sent the reply, so this is master
          // minus slave in us. The unsigned difference wraps and the cast restores the sign: 1000
          // - 1400 gives -400.
          std::int64_t diff = static_cast<std::int64_t>(rep.sendTimeUs - 8 * X);
          m_offset.store(_NextSlaveOffset(count, m_offset.load(), diff));
          markSynchronized(sync.isSynchronized());
          m_validReplies.fetch_add(1);
          int wait = 2000;
          // The first 20 replies are followed by 500 ms pauses, about 10 s in all; count then
          // stays at 20 and selects the blend and the 2 s pace.
          if (count < 20) {
            ++count;
            wait = 500;
          }
          if (!pause(wait)) break;
        }
      }
    }
    if (m_running.load()) {
      _QZV_ERROR(QZV_FAULT, "Lost connection to master. {}", err);
    }
    // No notification is needed, as no waiter waits for this to turn false. m_offset keeps its
    // last value, so time stamps continue on it while reconnecting.
    m_synchronized.store(false);
    closeConnection();
    if (!pause(4000)) break;
  }
}

}  // namespace qzv
