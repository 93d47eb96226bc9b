#pragma once
// The industrial camera ("TOOL_INDUSTRIAL_CAM"): a smart camera driven over
// TCP with text lines. The command side asks for a detection with "type" and
// "index"; the device sends the trigger "T<type><index, two digits>" CR LF once
// per change of the two ("clear" = "CLEAR" forgets the last trigger so the
// same one can be sent again). The camera answers with one comma-separated
// line per detection (field 1 index, 2-4 x, y, u, 5 passed flag), published
// one per control cycle, oldest first.
//
// The connection is held by an AsyncClientBase whose event loop runs on the
// device's own thread ("IndustrialCam-RunContext"), the worker. The worker and
// the control cycle meet through one record each way (QzvDeviceLink.h): the
// cycle publishes the newest trigger, the worker hands it to the client and
// publishes its link report (connected flag, time of the last good result
// line, triggers missed in a row). Results pass through a bounded
// single-producer single-consumer ring; a line whose numbers do not parse is
// refused and logged, a full ring refuses new results (and says so). The step
// neither locks, waits nor allocates. A trigger asked for while the camera is
// not connected is kept and sent once the connection is back.
//
// A trigger owes its result line: one handed to the connected client that has
// no good result line back within "linkStaleMs" (default 2000 ms), or whose
// connection is lost while it waits, is a missed reply. At "linkMissedReplies"
// (default 1) missed in a row the camera is a fault: the worker reports it
// once with the trigger and how long it waited (or the lost connection), the
// robot interface raises it as a hardware fault, and "detectState" stays
// "NO_RESULT". The next good result line ends the fault. A worker that has
// ended is a fault too. A camera that is merely disconnected while no trigger
// waits is "DIS_CONNECTED", no fault. A bad value of either setting fails init.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "AsyncClientBase.h"
#include "QzvDeviceLink.h"
#include "RepeatLimiter.h"
#include "RobotDevices.h"

namespace qzv {

class IndustrialCam : public QzvDeviceBase {
public:
  struct Result {
    Result() = default;
    // Parses one received line; `ok` tells whether every field present parsed.
    static Result parse(const std::string& line, bool* ok);
    void clear() { *this = Result(); }
    int index = 0;
    double x = 0.0, y = 0.0, u = 0.0;
    bool ok = false;
  };
  // The cycle's record to the worker: the newest trigger line under a new
  // number (an empty line withdraws a trigger not sent yet).
  static constexpr std::size_t k_maxTriggerBytes = 32;
  struct TriggerCommand {
    std::uint64_t number = 0;
    std::uint32_t length = 0;
    std::array<char, k_maxTriggerBytes> text{};
  };
  // Why the worker counted the missed reply that made the fault.
  enum class Miss : std::uint8_t { None, NoResult, ConnectionLost };
  // What the worker adds to its link report.
  struct LinkState {
    std::uint64_t handled = 0;  // number of the last trigger sent or withdrawn
    std::int64_t missSentNs = 0;     // the last missed trigger: when it was sent (steady clock)
    std::int64_t missJudgedNs = 0;   // and when it was judged missed
    Miss faultMiss = Miss::None;
  };
  using Report = LinkReport<LinkState>;
  static constexpr int k_defaultMissedReplies = 1;
  static constexpr int k_defaultStaleMs = 2000;
  static constexpr std::size_t k_queueCapacity = 64;
  static constexpr int k_runContextPeriodMs = 14;
  static constexpr int k_watchMs = 2;  // how often the worker looks at the trigger record and the wait
  static const std::string k_clear, k_type, k_index, k_connectionState, k_detectState, k_dataX, k_dataY, k_dataU;
  static const std::string k_connected, k_disconnected, k_ok, k_ng, k_noResult, k_notSet, k_clearCmd;
  static const char* const k_faultNoResult;
  static const char* const k_faultConnectionLost;
  static const char* const k_faultEnded;

  IndustrialCam() = default;
  // Stops the event loop and joins its thread before the client goes.
  ~IndustrialCam() override;

  QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) override;
  QzvSt step(const ParamSet& cmd, const SensorData& sensor, ParamSet* state) override;

  // The client's receive callback (event-loop thread).
  void recvResultCallback(const std::string& line);
  QzvSt updateStates(ParamSet* state);

  bool connected() const { return m_connected; }
  bool runContext() const { return m_runContext.load(); }
  bool clientConnected() const;
  const std::string& lastCommand() const { return m_lastCmd; }
  // A trigger of the cycle that the worker has not sent yet (control cycle's thread).
  bool triggerPending() const;
  std::size_t queued() const { return m_head.load() - m_tail.load(); }
  std::uint64_t refusedLines() const { return m_refused.load(); }
  Report linkReport() const { return m_link.load(); }
  const LinkLimits& linkLimits() const { return m_limits; }

private:
  void threadRunContext();
  bool popResult(Result* r);
  QzvSt writeStates(ParamSet* state, bool have, const Result& r);
  void publishTrigger(const char* text, std::size_t length);
  // Worker side (event-loop thread).
  void armWatch();
  void watch();
  void missed(Miss why, std::int64_t nowNs);
  void publishReport();

  std::string m_ipAddress;
  int m_port = 0;
  bool m_enableInSimulator = false;
  std::string m_name;
  LinkLimits m_limits;
  std::shared_ptr<asio::io_context> m_io;
  std::unique_ptr<AsyncClientBase> m_client;
  std::unique_ptr<asio::steady_timer> m_watch;
  std::atomic<bool> m_clientReady{false};
  std::string m_lastCmd;  // control cycle only
  bool m_connected = false;
  bool m_hasWorker = false;
  std::atomic<bool> m_runContext{false};
  std::atomic<bool> m_stop{false};
  // The two records between the cycle and the worker.
  LinkRecord<TriggerCommand> m_command;
  LinkRecord<Report> m_link;
  // Control cycle: its last trigger record and the report it took last.
  TriggerCommand m_cycleCommand;
  Report m_cycleReport;
  // Worker: the trigger still to send, the wait of the oldest trigger sent
  // and not answered, its report.
  std::uint64_t m_taken = 0;
  std::array<char, k_maxTriggerBytes> m_toSend{};
  std::size_t m_toSendLength = 0;
  std::int64_t m_waitSinceNs = 0;  // 0: no trigger waits
  std::array<char, k_maxTriggerBytes> m_waiting{};
  std::size_t m_waitingLength = 0;
  Report m_report;
  RepeatLimiter m_missReport;
  // Event loop only: refused lines and a full queue are reported at most once a second.
  RepeatLimiter m_badLineReport, m_queueFullReport;
  // Ring of results: the event loop pushes at m_head, the control cycle pops at m_tail.
  std::array<Result, k_queueCapacity> m_ring{};
  std::atomic<std::uint64_t> m_head{0}, m_tail{0};
  std::atomic<std::uint64_t> m_refused{0};
  // Control cycle work storage.
  std::string m_clearIn, m_typeIn, m_lastType;
  int m_lastIndex = -1;
  bool m_haveLast = false;
  char m_line[64] = {};
  std::thread m_thread;
};

}  // namespace qzv
