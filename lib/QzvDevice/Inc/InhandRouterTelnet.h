#pragma once
// The telnet client of the small wireless router in the arm's hand: a worker
// ("InhandRouter-ConfigRouter") logs into the router's console and walks a
// fixed dialogue of prompt -> reply steps for the requested command (check
// the WLAN state, enable it, disable it), reads the WLAN state from the
// router's answers ("wl0_enable=1" / "wl0_enable=0") and keeps a status
// ("Unknown", "Disconnected", "Wlan_on", "Wlan_off", "Switching"). The telnet
// protocol (option negotiation, escaping) is libtelnet's.
//
// The login name and the password are settings given by the owner; neither
// has a built-in value and the password is never written out: it is not
// echoed locally and not logged. Every connection has its own telnet state;
// a failed send, a receive that sees nothing within the receive time-out, or
// a router that closes early ends that connection as "Disconnected", never the
// process.
//
// The robot interface's own router handle (qzv::InhandRouter of the robot
// library) carries the command; this class is the dialogue behind it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QzvStatus.h"

struct telnet_t;

namespace qzv {

struct TelnetCmdPair {
  std::string prompt;  // what to wait for (empty: matches at once)
  std::string reply;   // what to type
  bool secret = false; // the reply is the password: never echoed
};

class InhandRouterTelnet {
public:
  enum Status : std::int32_t { Unknown = 0, Disconnected, WlanOn, WlanOff, Switching };
  enum Command : std::int32_t { CmdUnknown = 0, CheckState, EnableWlan, DisableWlan };
  static constexpr const char* k_exitConfirmation = "are you sure to exit current mode/console?[Y|N]";
  static constexpr int k_recvTimeoutMs = 5000;
  static constexpr int k_idlePollMs = 100;

  InhandRouterTelnet(std::string host, std::string service, std::string login, std::string password);
  // Stops and joins the worker.
  virtual ~InhandRouterTelnet();
  InhandRouterTelnet(const InhandRouterTelnet&) = delete;
  InhandRouterTelnet& operator=(const InhandRouterTelnet&) = delete;

  // Starts the worker and requests one state check; `display` writes what the
  // router sends to standard output.
  QzvSt start(bool display);
  // Clears running and waits for the worker to end.
  QzvSt stop();
  void requestCommand(Command c) { m_command.store(c); }

  Status status() const { return m_status.load(); }
  const char* statusName() const;
  bool running() const { return m_running.load(); }
  bool ended() const { return m_ended.load(); }
  int connections() const { return m_connections.load(); }

  // The three dialogues with this router's settings.
  std::vector<TelnetCmdPair> checkStateDialogue() const;
  std::vector<TelnetCmdPair> wlanDialogue(bool enable) const;
  // One telnet connection running the dialogue; `wlan` is updated from the answers.
  QzvSt configureRouter(const std::vector<TelnetCmdPair>& dialogue, bool* wlan);

private:
  struct Connection;
  static void telnetEventHandler(telnet_t* telnet, void* event, void* user);
  void threadConfigRouter();

  std::string m_host, m_service, m_login, m_password;
  std::atomic<Status> m_status{Unknown};
  std::atomic<Command> m_command{CmdUnknown};
  std::atomic<bool> m_running{false}, m_ended{false};
  std::atomic<int> m_connections{0};
  bool m_display = false;
  std::mutex m_waitLock;
  std::condition_variable m_wake;
  std::thread m_worker;
};

}  // namespace qzv
