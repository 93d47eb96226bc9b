#pragma once
// The liquid lens ("TOOL_LIQUIDLENS") of a camera driven by the vision/AI
// computer: the command side sets "targetVoltage"; a worker ("Liqued lens",
// 30 ms) clamps it into ["minVoltage", "maxVoltage"] and sends it with the
// AI computer's ExtraAIDevices.setLiquidLensVoltage (wait for ready, 6 s per
// call), keeping the answer's error code and text, which the step publishes
// as "errorCode" and "response". "state" is "LIQUIDLENS_OK" while the worker
// runs and its last call went through (or none was made yet), else
// "LIQUIDLENS_ERROR".
#include <atomic>
#include <mutex>
#include <string>

#include "DeviceWorker.h"
#include "RobotDevices.h"

namespace qzv {

class LiquidLens : public QzvDeviceBase {
public:
  // Longest response text kept (longer ones are cut there).
  static constexpr std::size_t k_maxResponse = 256;
  static constexpr int k_loopMs = 30;
  static constexpr int k_callTimeoutS = 6;
  // Largest reply taken from the AI computer, bytes: an error code and a
  // response text (a status line; k_maxResponse bytes of it are kept), with room
  // for a text of tens of kilobytes. A larger reply fails its call.
  static constexpr int k_maxReplyBytes = 64 << 10;
  static const std::string k_textOk, k_textError;
  static const std::string k_targetVoltage, k_state, k_errorCode, k_response;

  LiquidLens() = default;
  // Stops and joins the worker (after its call in progress, at most the call's time-out).
  ~LiquidLens() override;

  QzvSt init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) override;
  QzvSt step(const ParamSet& cmd, const SensorData& sensor, ParamSet* state) override;

  // The AI computer's address (host:port); empty: the comm configuration's "AIGrpc" endpoint.
  void setServerAddress(const std::string& address) { m_address = address; }
  int targetVoltage() const { return m_targetVoltage.load(); }
  int errorCode() const { return m_errorCode.load(); }
  int calls() const { return m_calls.load(); }
  int failedCalls() const { return m_failedCalls.load(); }
  bool workerRunning() const { return m_workerRunning.load(); }
  const std::string& stateText() const;

private:
  void threadSetVoltage();

  std::string m_lensName;
  int m_maxVoltage = 0, m_minVoltage = 0;
  std::string m_address;
  std::atomic<int> m_targetVoltage{0};
  std::atomic<int> m_errorCode{0};
  std::atomic<bool> m_lastCallFailed{false};
  std::atomic<bool> m_workerRunning{false};
  std::atomic<int> m_calls{0}, m_failedCalls{0};
  std::mutex m_responseLock;       // the worker's answer text
  std::string m_response;          // guarded by m_responseLock
  std::string m_responseOut;       // the control cycle's copy (k_maxResponse reserved)
  DeviceWorker m_worker;
};

}  // namespace qzv
