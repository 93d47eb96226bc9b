#pragma once
// The small wireless router in the arm's hand, reached over telnet at its
// management address. A worker logs into the router's console and walks a
// fixed dialogue of prompt -> reply steps for the requested command (check the
// WLAN state, enable it, disable it), reads the WLAN state from the router's
// answers ("wl0_enable=1" / "wl0_enable=0") and keeps a status (the texts of
// QzvRouterStatusName). The telnet protocol (option negotiation, escaping) is
// libtelnet's. The control cycle only writes the requested command.
//
// The management address, the port, the login name and the password are
// settings of the robot file (`<inhand_router>`); the login and the password
// have no built-in value. Without a login the router reports once that it is
// not configured and does nothing else. The password is never written out: it
// is not echoed locally and not logged.
//
// Every wait is bounded: a connection attempt takes at most k_connectTimeoutMs,
// each dialogue step at most k_stepTimeoutMs whatever the router sends, and
// stop() returns within about k_pollMs plus a send in progress (at most
// k_sendTimeoutMs). The received text is searched only where new bytes can
// complete a prompt, and what is kept of it is bounded. A router that closes
// the connection before the last step, that never shows a prompt, or that does
// not take what is sent ends that connection as "Disconnected".
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "QzvNameTables.h"
#include "QzvRobotData.h"
#include "QzvStatus.h"

struct telnet_t;

namespace qzv {

// The router's settings: the robot file's <inhand_router>.
using InhandRouterSettings = QzvInhandRouterParams;

struct TelnetCmdPair {
  std::string prompt;   // what to wait for (empty: matches at once)
  std::string reply;    // what to type
  bool secret = false;  // the reply is the password: never echoed
};

class InhandRouter {
public:
  enum Status : std::int32_t { Unknown = 0, Disconnected, WlanOn, WlanOff, Switching };
  enum Command : std::int32_t { CmdUnknown = 0, CheckState, EnableWlan, DisableWlan };
  static constexpr const char* k_exitConfirmation = "are you sure to exit current mode/console?[Y|N]";
  static constexpr int k_connectTimeoutMs = 1000;
  static constexpr int k_stepTimeoutMs = 5000;
  static constexpr int k_sendTimeoutMs = 1000;
  static constexpr int k_pollMs = 100;
  static constexpr std::size_t k_recvChunk = 512;

  InhandRouter() = default;
  explicit InhandRouter(InhandRouterSettings settings) : m_settings(std::move(settings)) {}
  // Stops and joins the worker.
  virtual ~InhandRouter();
  InhandRouter(const InhandRouter&) = delete;
  InhandRouter& operator=(const InhandRouter&) = delete;

  // Takes the settings (before start).
  QzvSt configure(const InhandRouterSettings& settings);
  // Starts the worker and requests one state check; `display` writes what the
  // router sends to standard output. Without a login: reported once, no worker.
  QzvSt start(bool display);
  // Clears running and waits for the worker to end (bounded, see above).
  QzvSt stop();
  // The control cycle's request (no lock, no wait).
  void setCommand(Command c) { m_command.store(c, std::memory_order_relaxed); }
  Command command() const { return m_command.load(std::memory_order_relaxed); }

  Status status() const { return m_status.load(); }
  std::string_view statusName() const { return QzvRouterStatusName[static_cast<std::size_t>(m_status.load())]; }
  bool configured() const { return !m_settings.login.empty(); }
  bool started() const { return m_worker.joinable(); }
  bool running() const { return m_running.load(); }
  bool ended() const { return m_ended.load(); }
  int connections() const { return m_connections.load(); }
  // Most bytes the received text held at once in any connection so far.
  std::size_t maxReceivedKept() const { return m_maxKept.load(); }
  const std::string& host() const { return m_settings.host; }
  const std::string& port() const { return m_settings.port; }

  // The three dialogues with this router's settings.
  std::vector<TelnetCmdPair> checkStateDialogue() const;
  std::vector<TelnetCmdPair> wlanDialogue(bool enable) const;
  // One telnet connection running the dialogue; `wlan` is updated from the answers.
  QzvSt configureRouter(const std::vector<TelnetCmdPair>& dialogue, bool* wlan);

private:
  struct Connection;
  static void telnetEventHandler(telnet_t* telnet, void* event, void* user);
  // Sends all bytes within k_sendTimeoutMs; false (reported) otherwise.
  bool telnetSend(int socket, const char* bytes, std::size_t length);
  // Types text into the telnet connection (CR or LF as CR LF), echoing it
  // locally when the router does not echo, unless it is secret.
  void clientInput(const char* chars, std::size_t count, bool secret = false);
  void clientInput(const std::string& text, bool secret = false) { clientInput(text.data(), text.size(), secret); }
  void threadConfigRouter();

  InhandRouterSettings m_settings;
  std::atomic<Status> m_status{Unknown};
  std::atomic<Command> m_command{CmdUnknown};
  std::atomic<bool> m_running{false}, m_ended{false};
  std::atomic<int> m_connections{0};
  std::atomic<std::size_t> m_maxKept{0};
  bool m_display = false;
  bool m_reportedUnconfigured = false;
  Connection* m_conn = nullptr;  // the worker's connection while one is open
  std::mutex m_waitLock;
  std::condition_variable m_wake;
  std::thread m_worker;
};

static_assert(static_cast<int>(InhandRouter::Switching) + 1 == static_cast<int>(QzvRouterStatusName.size()));
static_assert(static_cast<int>(InhandRouter::DisableWlan) + 1 == static_cast<int>(QzvRouterCmdName.size()));

}  // namespace qzv
