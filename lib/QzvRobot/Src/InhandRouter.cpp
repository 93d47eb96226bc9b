/*
 * Queries or switches a router's WLAN by typing a fixed dialogue into its telnet console from a
 * worker thread. start() launches the worker with CheckState as its first command; the worker
 * picks up a changed m_command, builds the list of prompts and replies and hands it to
 * configureRouter(), which opens a new connection, waits for the prompts in order and types the
 * replies. libtelnet calls back into telnetEventHandler() to put the encoded bytes on the socket,
 * so a failed send comes back through a flag in Connection. The result goes to m_status. The poll
 * loops and the idle wait look at m_running, which lets stop() join the thread.
 */
#include "InhandRouter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qzv {

namespace {
// The middle column is this side, the last one the router: we agree to tell our terminal type
// (WILL) and let the router echo, compress and send MSSP (DO). The row with -1 ends the table for
// libtelnet.
const telnet_telopt_t k_telopts[] = {{TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                     {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
                                     {TELNET_TELOPT_COMPRESS2, TELNET_WONT, TELNET_DO},
                                     {TELNET_TELOPT_MSSP, TELNET_WONT, TELNET_DO},
                                     {-1, 0, 0}};
constexpr std::string_view k_wlanOn = "wl0_enable=1";
constexpr std::string_view k_wlanOff = "wl0_enable=0";

using Clock = std::chrono::steady_clock;
// Never negative, because poll() takes a negative timeout as waiting without end. The cast
// truncates, so 0.9 ms left gives 0 and counts as expired.
int msLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

// What one connection's telnet callbacks work on.
struct InhandRouter::Connection {
  InhandRouter* router = nullptr;
  int socket = -1;
  telnet_t* telnet = nullptr;
  bool doEcho = false;   // the router will not echo: we show what we type
  bool display = false;  // write what the router sends to standard output
  // The send callback cannot return an error through telnet_send() or telnet_recv(), so it sets
  // this flag and the callers test it afterwards.
  bool sendFailed = false;
  // Copes with a half-built connection, so an early return in configureRouter() releases just what
  // it had obtained by then.
  ~Connection() {
    if (telnet != nullptr) telnet_free(telnet);
    if (socket >= 0) ::close(socket);
  }
};

// The worker uses this object's members, so it has to be joined first; destroying a joinable
// std::thread would also end the program.
InhandRouter::~InhandRouter() { (void)stop(); }

// The worker reads m_settings without a lock, so they may be replaced only before start() or after
// stop().
QzvSt InhandRouter::configure(const InhandRouterSettings& settings) {
  if (m_worker.joinable()) return _QZV_ERROR(QZV_FAULT, "[InhandRouter] the settings cannot change while it runs");
  m_settings = settings;
  return QZV_OK;
}

// Each entry is the prompt to wait for, the reply and whether the reply is secret. The answer to
// "nvram get" arrives ahead of the next Router(config)# prompt, so it is evaluated when the first
// "exit" step matches.
std::vector<TelnetCmdPair> InhandRouter::checkStateDialogue() const {
  return {{"Router login:", m_settings.login + "\n", false},
          {"Password:", m_settings.password + "\n", true},
          {"Router>", "en\n", false},
          {"input password:", m_settings.password + "\n", true},
          {"Router#", "configure t\n", false},
          {"Router(config)#", "nvram get wl0_enable\n", false},
          {"Router(config)#", "exit\n", false},
          {"Router#", "exit\n", false},
          {"Router>", "exit\n", false},
          {k_exitConfirmation, "Y\n", false}};
}

// The typed "nvram set wl0_enable 1" holds a space where the searched text has "=", so its echo is
// not mistaken for an answer about the radio.
std::vector<TelnetCmdPair> InhandRouter::wlanDialogue(bool enable) const {
  return {{"Router login:", m_settings.login + "\n", false},
          {"Password:", m_settings.password + "\n", true},
          {"Router>", "en\n", false},
          {"input password:", m_settings.password + "\n", true},
          {"Router#", "configure t\n", false},
          {"Router(config)#", enable ? "nvram set wl0_enable 1\n" : "nvram set wl0_enable 0\n", false},
          {"Router(config)#", "nvram commit\n", false},
          {"Router(config)#", "service restart wl0\n", false},
          {"Router(config)#", "exit\n", false},
          {"Router#", "exit\n", false},
          {"Router>", "exit\n", false},
          {k_exitConfirmation, "Y\n", false}};
}

// Sends all bytes or returns false. One deadline covers the whole call; partial progress does not
// extend it.
bool InhandRouter::telnetSend(int socket, const char* bytes, std::size_t length) {
  const auto end = Clock::now() + std::chrono::milliseconds(k_sendTimeoutMs);
  while (length > 0) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an EPIPE error instead of a SIGPIPE,
    // which by default ends the process. MSG_DONTWAIT keeps the call from blocking past the
    // deadline.
    const ssize_t n = ::send(socket, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // A partial send goes on with the rest: if 4 of 10 bytes were taken, the next round offers
      // the remaining 6.
      bytes += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      _QZV_ERROR(QZV_FAULT, "send() unexpectedly returned 0\n");
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      _QZV_ERROR(QZV_FAULT, "send() failed: {:s}\n", std::strerror(errno));
      return false;
    }
    // The router does not take more now: wait, bounded, and give way to stop().
    if (Clock::now() >= end || !m_running.load()) {
      _QZV_ERROR(QZV_FAULT, "send() failed: the router took nothing for {:d} ms\n", k_sendTimeoutMs);
      return false;
    }
    // Waits at most k_pollMs so that a stop is noticed soon. The result of poll() is not needed,
    // as the next send() shows whether there is room.
    pollfd p{socket, POLLOUT, 0};
    (void)::poll(&p, 1, std::min(k_pollMs, msLeft(end)));
  }
  return true;
}

// Runs on the worker thread, from inside telnet_recv() and telnet_send(); user is the Connection
// that was given to telnet_init().
void InhandRouter::telnetEventHandler(telnet_t* telnet, void* event, void* user) {
  auto* c = static_cast<Connection*>(user);
  auto* ev = static_cast<telnet_event_t*>(event);
  switch (ev->type) {
    case TELNET_EV_DATA:
      if (c->display && ev->data.size > 0) {
        if (std::fwrite(ev->data.buffer, 1, ev->data.size, stdout) != ev->data.size) {
          _QZV_ERROR(QZV_FAULT, "ERROR: Could not write complete buffer to stdout");
        }
        std::fflush(stdout);
      }
      break;
    case TELNET_EV_SEND:
      // After the first failure nothing more is written, so the router gets no stream with a gap
      // and the send deadline is not waited out again for each further block.
      if (!c->sendFailed && !c->router->telnetSend(c->socket, ev->data.buffer, ev->data.size)) c->sendFailed = true;
      break;
    case TELNET_EV_WILL:
      // WILL says that the router echoes by itself; echoing locally as well would show each
      // character twice. WONT below switches local echo on.
      if (ev->neg.telopt == TELNET_TELOPT_ECHO) c->doEcho = false;
      break;
    case TELNET_EV_WONT:
      if (ev->neg.telopt == TELNET_TELOPT_ECHO) c->doEcho = true;
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_SEND) {
        const char* term = std::getenv("TERM");
        telnet_ttype_is(telnet, term != nullptr ? term : "");
      }
      break;
    case TELNET_EV_ERROR:
      _QZV_ERROR(QZV_FAULT, "ERROR: {:s}\n", ev->error.msg != nullptr ? ev->error.msg : "");
      break;
    default:
      break;
  }
}

// Types a reply one character at a time, with a line end sent as CR LF: "en\n" goes out as e, n,
// CR LF. It works on m_conn, which is set only while configureRouter() holds a connection.
void InhandRouter::clientInput(const char* chars, std::size_t count, bool secret) {
  Connection* c = m_conn;
  if (c == nullptr || chars == nullptr) return;
  for (std::size_t i = 0; i < count && !c->sendFailed; ++i) {
    const char ch = chars[i];
    if (ch == '\r' || ch == '\n') {
      telnet_send(c->telnet, "\r\n", 2);
    } else {
      telnet_send(c->telnet, &ch, 1);
    }
    // Local echo for a router that does not echo, never for the password.
    if (c->doEcho && !secret) {
      if (ch == '\r' || ch == '\n') {
        std::fputs("\r\n", stdout);
      } else {
        std::fputc(ch, stdout);
      }
    }
  }
  if (c->doEcho) std::fflush(stdout);
}

// Plays one dialogue over a new connection. *wlan is written only when an on or off answer was
// seen before a matched prompt, so otherwise the caller's initial value stands. It may already be
// written when a later step fails.
QzvSt InhandRouter::configureRouter(const std::vector<TelnetCmdPair>& dialogue, bool* wlan) {
  ++m_connections;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(m_settings.host.c_str(), m_settings.port.c_str(), &hints, &res);
  if (rc != 0) {
    return _QZV_ERROR(QZV_FAULT, "getaddrinfo() failed for {:s}: {:s}\n", m_settings.host, gai_strerror(rc));
  }
  Connection c;
  c.router = this;
  c.display = m_display;
  // Non-blocking, so connect() returns at once with EINPROGRESS and the wait below can be bounded.
  // SOCK_CLOEXEC keeps the descriptor out of programs started by this process.
  c.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (c.socket < 0) {
    ::freeaddrinfo(res);
    return _QZV_ERROR(QZV_FAULT, "socket() failed: {:s}\n", std::strerror(errno));
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (::bind(c.socket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    ::freeaddrinfo(res);
    return _QZV_ERROR(QZV_FAULT, "bind() failed: {:s}\n", std::strerror(errno));
  }
  // The connection attempt is bounded and gives way to stop().
  int crc = ::connect(c.socket, res->ai_addr, res->ai_addrlen);
  ::freeaddrinfo(res);
  if (crc != 0 && errno == EINPROGRESS) {
    const auto end = Clock::now() + std::chrono::milliseconds(k_connectTimeoutMs);
    // Preset for leaving the loop because of m_running, where poll() has merely returned 0 and
    // left errno alone.
    errno = ETIMEDOUT;
    for (;;) {
      pollfd p{c.socket, POLLOUT, 0};
      const int pr = ::poll(&p, 1, std::min(k_pollMs, msLeft(end)));
      if (pr > 0) {
        // Writable says only that the attempt is over; SO_ERROR tells how it ended. A refused
        // connection gives ECONNREFUSED here, which the message below then prints from errno.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(c.socket, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) crc = 0;
        errno = err;
        break;
      }
      if (!m_running.load()) break;
      if (pr < 0 && errno != EINTR) break;
      if (msLeft(end) == 0) {
        errno = ETIMEDOUT;
        break;
      }
    }
  }
  if (crc != 0) return _QZV_ERROR(QZV_FAULT, "connect() failed: {:s}\n", std::strerror(errno));
  c.doEcho = false;
  // libtelnet keeps &c as the user pointer, so c must stay at this address until its destructor
  // frees the telnet state.
  c.telnet = telnet_init(k_telopts, reinterpret_cast<telnet_event_handler_t>(&telnetEventHandler), 0, &c);
  if (c.telnet == nullptr) return _QZV_ERROR(QZV_FAULT, "ERROR: cannot create the telnet state");
  m_conn = &c;
  // Declared after c and therefore destroyed before it: m_conn is null again before the connection
  // it pointed to goes away.
  struct Clear {
    Connection** p;
    ~Clear() { *p = nullptr; }
  } clear{&m_conn};

  // What is kept of the received text: the bytes since the last step, but only
  // as far back as a prompt or a WLAN answer could still begin. Each read is
  // searched once, together with that tail.
  std::size_t keep = std::max(k_wlanOn.size(), k_wlanOff.size());
  for (const TelnetCmdPair& s : dialogue) keep = std::max(keep, s.prompt.size());
  // A text split over two reads has at least its last character in the second one. With a longest
  // text of 15 characters, the last 14 bytes are therefore enough.
  keep -= 1;
  std::string received;
  received.reserve(keep + k_recvChunk);
  bool sawOn = false, sawOff = false;
  std::size_t stepIndex = 0;
  auto stepEnd = Clock::now() + std::chrono::milliseconds(k_stepTimeoutMs);
  char buf[k_recvChunk];
  for (;;) {
    if (!m_running.load()) return _QZV_ERROR(QZV_FAULT, "router dialogue stopped at step {:d}", stepIndex + 1);
    if (stepIndex < dialogue.size() && msLeft(stepEnd) == 0) {
      return _QZV_ERROR(QZV_FAULT, "no prompt [{:s}] from the router within {:d} ms at step {:d}",
                        dialogue[stepIndex].prompt, k_stepTimeoutMs, stepIndex + 1);
    }
    if (stepIndex >= dialogue.size() && msLeft(stepEnd) == 0) {
      // Everything typed; a router that keeps the connection open is left.
      return QZV_OK;
    }
    pollfd p{c.socket, POLLIN, 0};
    // At least 1 ms, since the deadline may pass between the check above and this call; the next
    // round then deals with it.
    const int pr = ::poll(&p, 1, std::min(k_pollMs, std::max(1, msLeft(stepEnd))));
    if (pr == 0) continue;
    if (pr < 0) {
      if (errno == EINTR) continue;
      return _QZV_ERROR(QZV_FAULT, "recv(client) failed: {:s}\n", std::strerror(errno));
    }
    const ssize_t n = ::recv(c.socket, buf, sizeof buf, 0);
    if (n == 0) {
      // The router hanging up is the normal end once the last reply has been typed and an error
      // before that.
      if (stepIndex < dialogue.size()) {
        return _QZV_ERROR(QZV_FAULT, "the router closed the connection at step {:d} of {:d}", stepIndex + 1,
                          dialogue.size());
      }
      return QZV_OK;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return _QZV_ERROR(QZV_FAULT, "recv(client) failed: {:s}\n", std::strerror(errno));
    }
    // Handles negotiation and display, and may send answers itself, hence the check of sendFailed.
    // The prompts are searched in the raw bytes of buf.
    telnet_recv(c.telnet, buf, static_cast<std::size_t>(n));
    if (c.sendFailed) return QZV_FAULT;  // reported by the sender
    if (received.size() > keep) received.erase(0, received.size() - keep);
    received.append(buf, strnlen(buf, static_cast<std::size_t>(n)));
    m_maxKept = std::max(m_maxKept.load(), received.size());
    // Latched, because a long output can push the answer out of the kept tail before the next
    // prompt arrives.
    sawOn = sawOn || received.find(k_wlanOn) != std::string::npos;
    sawOff = sawOff || received.find(k_wlanOff) != std::string::npos;
    if (stepIndex < dialogue.size() && received.find(dialogue[stepIndex].prompt) != std::string::npos) {
      const TelnetCmdPair& step = dialogue[stepIndex];
      clientInput(step.reply, step.secret);
      if (c.sendFailed) return QZV_FAULT;
      if (sawOn) {
        *wlan = true;
      } else if (sawOff) {
        *wlan = false;
      }
      sawOn = sawOff = false;
      ++stepIndex;
      // Without this an old prompt would match again: several steps in a row wait for
      // Router(config)#, and their replies would go out before the router had finished the command
      // before.
      received.clear();
      // After the last step the router is given one step's time to close.
      stepEnd = Clock::now() + std::chrono::milliseconds(k_stepTimeoutMs);
    }
  }
}

// Acts on a change of m_command. Setting the same command again does nothing while it equals
// handled, and a failed command is not repeated until a different one has been handled.
void InhandRouter::threadConfigRouter() {
  // Last known radio state, kept from one command to the next. A check that finds neither text
  // reports this value.
  bool wlan = true;
  Command handled = CmdUnknown;
  while (m_running.load()) {
    const Command cmd = m_command.load();
    if (cmd == handled) {
      std::unique_lock<std::mutex> lock(m_waitLock);
      // The predicate watches only for the stop, so a new command is picked up when the k_pollMs
      // wait runs out.
      m_wake.wait_for(lock, std::chrono::milliseconds(k_pollMs), [this] { return !m_running.load(); });
      continue;
    }
    QzvSt st = QZV_FAULT;
    bool known = true;
    switch (cmd) {
      case EnableWlan: {
        _QZV_INFO("enter CMD_ROUTER_ENABLE_WLAN");
        m_status = Switching;
        // A completed switch leaves the radio as asked unless the router's answers say otherwise.
        bool after = true;
        st = configureRouter(wlanDialogue(true), &after);
        // A failed switch leaves the known radio state as it was; m_status then becomes
        // Disconnected below.
        if (st == QZV_OK) wlan = after;
        break;
      }
      case DisableWlan: {
        _QZV_INFO("enter CMD_ROUTER_DISABLE_WLAN");
        m_status = Switching;
        bool after = false;
        st = configureRouter(wlanDialogue(false), &after);
        if (st == QZV_OK) wlan = after;
        break;
      }
      case CheckState:
        _QZV_INFO("enter CMD_ROUTER_CHECK_STATE");
        st = configureRouter(checkStateDialogue(), &wlan);
        break;
      default:
        known = false;
        _QZV_ERROR(QZV_FAULT, "unsupported router cmd: {:s}",
                   cmd >= 0 && cmd <= DisableWlan ? QzvRouterCmdName[static_cast<std::size_t>(cmd)] : "Unknown");
        break;
    }
    if (known) m_status = st == QZV_OK ? (wlan ? WlanOn : WlanOff) : Disconnected;
    handled = cmd;
  }
  {
    // Set under m_waitLock, so a thread that waits on m_wake for m_ended cannot miss the change
    // between its test and its sleep.
    std::lock_guard<std::mutex> g(m_waitLock);
    m_ended = true;
  }
  m_wake.notify_all();
}

// A router without settings is not an error: the call succeeds without a thread and warns only
// once.
QzvSt InhandRouter::start(bool display) {
  if (m_worker.joinable()) return _QZV_ERROR(QZV_FAULT, "[InhandRouter] started already");
  if (!configured()) {
    if (!m_reportedUnconfigured) {
      _QZV_WARNING("[InhandRouter] not configured: the robot file gives no login name for the router "
                   "(<inhand_router><login>); the router is not used");
      m_reportedUnconfigured = true;
    }
    return QZV_OK;
  }
  m_display = display;
  // Must be set before the thread exists, as the worker leaves its loop at once when it finds
  // m_running false.
  m_running = true;
  m_ended = false;
  m_command = CheckState;
  m_worker = std::thread([this] { threadConfigRouter(); });
  return QZV_OK;
}

QzvSt InhandRouter::stop() {
  if (!m_worker.joinable()) return QZV_OK;
  {
    // With the lock held, the worker cannot test its predicate, miss the notification and then
    // sleep through a full k_pollMs.
    std::lock_guard<std::mutex> g(m_waitLock);
    m_running = false;
  }
  m_wake.notify_all();
  _QZV_INFO("[InhandRouter] Stop task ...");
  // A name lookup already under way is waited for, since getaddrinfo() does not look at m_running.
  m_worker.join();
  _QZV_INFO("[InhandRouter] Stop task done");
  return QZV_OK;
}

}  // namespace qzv
