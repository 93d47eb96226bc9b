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
// device's own thread ("IndustrialCam-RunContext"). Results pass to the
// control cycle through a bounded single-producer single-consumer ring; a line
// whose numbers do not parse is refused and logged, a full ring refuses new
// results (and says so). Triggers go to the client's lock-free queue of
// fixed-size records: the step neither locks nor allocates. A trigger asked for while the camera is not
// connected is kept and sent once the connection is back.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "AsyncClientBase.h"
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
  static constexpr std::size_t k_queueCapacity = 64;
  static constexpr int k_runContextPeriodMs = 14;
  static const std::string k_clear, k_type, k_index, k_connectionState, k_detectState, k_dataX, k_dataY, k_dataU;
  static const std::string k_connected, k_disconnected, k_ok, k_ng, k_noResult, k_notSet, k_clearCmd;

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
  bool triggerPending() const { return m_pending; }
  std::size_t queued() const { return m_head.load() - m_tail.load(); }
  std::uint64_t refusedLines() const { return m_refused.load(); }

private:
  void threadRunContext();
  bool popResult(Result* r);

  std::string m_ipAddress;
  int m_port = 0;
  bool m_enableInSimulator = false;
  std::shared_ptr<asio::io_context> m_io;
  std::unique_ptr<AsyncClientBase> m_client;
  std::atomic<bool> m_clientReady{false};
  std::string m_lastCmd;  // control cycle only
  bool m_pending = false; // the last trigger still waits for a connection
  bool m_connected = false;
  std::atomic<bool> m_runContext{false};
  std::atomic<bool> m_stop{false};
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
