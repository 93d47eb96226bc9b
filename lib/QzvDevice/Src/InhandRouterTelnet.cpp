#include "InhandRouterTelnet.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qzv {

namespace {
const telnet_telopt_t k_telopts[] = {{TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                     {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
                                     {TELNET_TELOPT_COMPRESS2, TELNET_WONT, TELNET_DO},
                                     {TELNET_TELOPT_MSSP, TELNET_WONT, TELNET_DO},
                                     {-1, 0, 0}};
constexpr const char* k_statusNames[] = {"Unknown", "Disconnected", "Wlan_on", "Wlan_off", "Switching"};
constexpr const char* k_commandNames[] = {"Unknown", "Check state", "Enable Wlan", "Disable Wlan"};
}  // namespace

// What one connection's telnet callbacks work on.
struct InhandRouterTelnet::Connection {
  int socket = -1;
  telnet_t* telnet = nullptr;
  bool doEcho = false;   // the router will not echo: we show what we type
  bool display = false;  // write what the router sends to standard output
  bool sendFailed = false;
  ~Connection() {
    if (telnet != nullptr) telnet_free(telnet);
    if (socket >= 0) ::close(socket);
  }
};

InhandRouterTelnet::InhandRouterTelnet(std::string host, std::string service, std::string login, std::string password)
    : m_host(std::move(host)), m_service(std::move(service)), m_login(std::move(login)), m_password(std::move(password)) {}

InhandRouterTelnet::~InhandRouterTelnet() { (void)stop(); }

const char* InhandRouterTelnet::statusName() const { return k_statusNames[m_status.load()]; }

std::vector<TelnetCmdPair> InhandRouterTelnet::checkStateDialogue() const {
  return {{"Router login:", m_login + "\n", false},
          {"Password:", m_password + "\n", true},
          {"Router>", "en\n", false},
          {"input password:", m_password + "\n", true},
          {"Router#", "configure t\n", false},
          {"Router(config)#", "nvram get wl0_enable\n", false},
          {"Router(config)#", "exit\n", false},
          {"Router#", "exit\n", false},
          {"Router>", "exit\n", false},
          {k_exitConfirmation, "Y\n", false}};
}

std::vector<TelnetCmdPair> InhandRouterTelnet::wlanDialogue(bool enable) const {
  return {{"Router login:", m_login + "\n", false},
          {"Password:", m_password + "\n", true},
          {"Router>", "en\n", false},
          {"input password:", m_password + "\n", true},
          {"Router#", "configure t\n", false},
          {"Router(config)#", enable ? "nvram set wl0_enable 1\n" : "nvram set wl0_enable 0\n", false},
          {"Router(config)#", "nvram commit\n", false},
          {"Router(config)#", "service restart wl0\n", false},
          {"Router(config)#", "exit\n", false},
          {"Router#", "exit\n", false},
          {"Router>", "exit\n", false},
          {k_exitConfirmation, "Y\n", false}};
}

void InhandRouterTelnet::telnetEventHandler(telnet_t* telnet, void* event, void* user) {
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
    case TELNET_EV_SEND: {
      const char* p = ev->data.buffer;
      std::size_t left = ev->data.size;
      while (left > 0 && !c->sendFailed) {
        const ssize_t n = ::send(c->socket, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          _QZV_ERROR(QZV_FAULT, "send() failed: {:s}\n", std::strerror(errno));
          c->sendFailed = true;
        } else if (n == 0) {
          _QZV_ERROR(QZV_FAULT, "send() unexpectedly returned 0\n");
          c->sendFailed = true;
        } else {
          p += n;
          left -= static_cast<std::size_t>(n);
        }
      }
      break;
    }
    case TELNET_EV_WILL:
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

QzvSt InhandRouterTelnet::configureRouter(const std::vector<TelnetCmdPair>& dialogue, bool* wlan) {
  ++m_connections;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = ::getaddrinfo(m_host.c_str(), m_service.c_str(), &hints, &res);
  if (rc != 0) return _QZV_ERROR(QZV_FAULT, "getaddrinfo() failed for {:s}: {:s}\n", m_host, gai_strerror(rc));
  Connection c;
  c.display = m_display;
  c.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  const int crc = ::connect(c.socket, res->ai_addr, res->ai_addrlen);
  ::freeaddrinfo(res);
  if (crc != 0) return _QZV_ERROR(QZV_FAULT, "connect() failed: {:s}\n", std::strerror(errno));
  c.doEcho = false;
  c.telnet = telnet_init(k_telopts, reinterpret_cast<telnet_event_handler_t>(&telnetEventHandler), 0, &c);
  if (c.telnet == nullptr) return _QZV_ERROR(QZV_FAULT, "ERROR: cannot create the telnet state");
  std::size_t stepIndex = 0;
  std::string received;
  char buf[512];
  for (;;) {
    // Every receive has a time-out and looks at the running flag, so a silent
    // router ends the connection and stop() never waits for it.
    int waited = 0;
    for (;;) {
      pollfd p{c.socket, POLLIN, 0};
      const int pr = ::poll(&p, 1, k_idlePollMs);
      if (pr > 0) break;
      if (pr < 0 && errno != EINTR) return _QZV_ERROR(QZV_FAULT, "recv(client) failed: {:s}\n", std::strerror(errno));
      waited += k_idlePollMs;
      if (!m_running.load()) return _QZV_ERROR(QZV_FAULT, "router dialogue stopped at step {:d}", stepIndex + 1);
      if (waited >= k_recvTimeoutMs) {
        return _QZV_ERROR(QZV_FAULT, "recv(client) timed out after {:d} ms at step {:d}", waited, stepIndex + 1);
      }
    }
    const ssize_t n = ::recv(c.socket, buf, sizeof buf, 0);
    if (n == 0) {
      if (stepIndex < dialogue.size()) {
        return _QZV_ERROR(QZV_FAULT, "the router closed the connection at step {:d} of {:d}", stepIndex + 1,
                          dialogue.size());
      }
      return QZV_OK;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return _QZV_ERROR(QZV_FAULT, "recv(client) failed: {:s}\n", std::strerror(errno));
    }
    telnet_recv(c.telnet, buf, static_cast<std::size_t>(n));
    if (c.sendFailed) return QZV_FAULT;  // reported by the handler
    received.append(buf, strnlen(buf, static_cast<std::size_t>(n)));
    if (stepIndex < dialogue.size() && received.find(dialogue[stepIndex].prompt) != std::string::npos) {
      const TelnetCmdPair& step = dialogue[stepIndex];
      for (const char ch : step.reply) {
        if (ch == '\r' || ch == '\n') {
          telnet_send(c.telnet, "\r\n", 2);
        } else {
          telnet_send(c.telnet, &ch, 1);
        }
        if (c.sendFailed) return QZV_FAULT;
        // Local echo for a router that does not echo, never for the password.
        if (c.doEcho && !step.secret) {
          if (ch == '\r' || ch == '\n') {
            std::fputs("\r\n", stdout);
          } else {
            std::fputc(ch, stdout);
          }
        }
      }
      if (c.doEcho) std::fflush(stdout);
      if (received.find("wl0_enable=1") != std::string::npos) {
        *wlan = true;
      } else if (received.find("wl0_enable=0") != std::string::npos) {
        *wlan = false;
      }
      ++stepIndex;
      received.clear();
    }
  }
}

void InhandRouterTelnet::threadConfigRouter() {
  bool wlan = true;
  Command handled = CmdUnknown;
  while (m_running.load()) {
    const Command cmd = m_command.load();
    if (cmd == handled) {
      std::unique_lock<std::mutex> lock(m_waitLock);
      m_wake.wait_for(lock, std::chrono::milliseconds(k_idlePollMs), [this] { return !m_running.load(); });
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
                   cmd >= 0 && cmd <= DisableWlan ? k_commandNames[cmd] : "Unknown");
        break;
    }
    if (known) m_status = st == QZV_OK ? (wlan ? WlanOn : WlanOff) : Disconnected;
    handled = cmd;
  }
  {
    std::lock_guard<std::mutex> g(m_waitLock);
    m_ended = true;
  }
  m_wake.notify_all();
}

QzvSt InhandRouterTelnet::start(bool display) {
  if (m_worker.joinable()) return _QZV_ERROR(QZV_FAULT, "[InhandRouter] started already");
  m_display = display;
  m_running = true;
  m_ended = false;
  m_command = CheckState;
  m_worker = std::thread([this] { threadConfigRouter(); });
  return QZV_OK;
}

QzvSt InhandRouterTelnet::stop() {
  if (!m_worker.joinable()) return QZV_OK;
  {
    std::lock_guard<std::mutex> g(m_waitLock);
    m_running = false;
  }
  m_wake.notify_all();
  _QZV_INFO("[InhandRouter] Stop task ...");
  m_worker.join();  // the worker looks at the flag at least every 100 ms
  _QZV_INFO("[InhandRouter] Stop task done");
  return QZV_OK;
}

}  // namespace qzv
