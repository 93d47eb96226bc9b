/*
 * Sends a target voltage to a gRPC service at a steady rate from a worker thread, so that the
 * control cycle never waits for the network. The cycle's step leaves the newest target in an
 * atomic and picks up the error code and response text of the last successful call. The worker
 * limits the target to the configured range, makes the call and stores the result. In simulation
 * no worker starts, and the state text is the OK text.
 */
#include "LiquidLens.h"

#include <algorithm>
#include <chrono>

#include "ExtraAIDevices.grpc.pb.h"
#include "GrpcSyncCaller.h"
#include "QzvCommData.h"

namespace qzv {

const std::string LiquidLens::k_textOk = "LIQUIDLENS_OK";
const std::string LiquidLens::k_textError = "LIQUIDLENS_ERROR";
const std::string LiquidLens::k_targetVoltage = "targetVoltage";
const std::string LiquidLens::k_state = "state";
const std::string LiquidLens::k_errorCode = "errorCode";
const std::string LiquidLens::k_response = "response";

LiquidLens::~LiquidLens() {
  m_worker.stop();
}

const std::string& LiquidLens::stateText() const {
  if (m_simulated) return k_textOk;
  return m_workerRunning.load() && !m_lastCallFailed.load() ? k_textOk : k_textError;
}

QzvSt LiquidLens::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = QzvDeviceBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  if (m_worker.started()) return _QZV_ERROR(QZV_FAULT, "the liquid lens is initialised already");
  // The name and both limits are read before the worker starts and are not written afterwards,
  // which lets the worker read them without a lock.
  if ((st = getConfigParams("liquidLensName", &m_lensName)) != QZV_OK) return st;
  if ((st = getConfigParams("maxVoltage", &m_maxVoltage)) != QZV_OK) return st;
  if ((st = getConfigParams("minVoltage", &m_minVoltage)) != QZV_OK) return st;
  // std::clamp in the worker needs a lower bound that is not above the upper one. Equal limits
  // pass and pin the voltage to one value.
  if (m_minVoltage > m_maxVoltage) {
    return _QZV_ERROR(QZV_FAULT, "minVoltage {:d} above maxVoltage {:d}", m_minVoltage, m_maxVoltage);
  }
  m_responseOut.reserve(k_maxResponse);
  if (simulated) {
    _QZV_INFO("Now it is in simulation");
    return QZV_OK;
  }
  // Set before the thread starts: the worker clears it on its way out, and a later store here
  // could overwrite that.
  m_workerRunning = true;
  m_worker.start([this] { threadSetVoltage(); });
  return QZV_OK;
}

void LiquidLens::threadSetVoltage() {
  using Service = proto_liquid_lens::ExtraAIDevices;
  const std::string address =
      m_address.empty() ? QzvCommData::getInstance()->getPathRaw(QzvCommId::AIGrpc) : m_address;
  GrpcCallerService<Service> service(address, k_maxReplyBytes);
  GrpcSyncCaller<Service, decltype(&Service::Stub::setLiquidLensVoltage), proto_liquid_lens::SetLiquidLensVoltageRequest,
                 proto_liquid_lens::SetLiquidLensVoltageResponse>
      caller("", &service, &Service::Stub::setLiquidLensVoltage);
  caller.setWaitForReady(true);
  caller.setTimeout(k_callTimeoutS);
  proto_liquid_lens::SetLiquidLensVoltageRequest request;
  request.set_liquid_lens_name(m_lensName);
  auto next = std::chrono::steady_clock::now();
  while (!m_worker.stopping()) {
    next += std::chrono::milliseconds(k_loopMs);
    // After a slow call the schedule restarts from now, so the periods missed are dropped instead
    // of being caught up in a burst of calls.
    if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
    if (!m_worker.pauseUntil(next)) break;
    int target = m_targetVoltage.load();
    const int clamped = std::clamp(target, m_minVoltage, m_maxVoltage);
    // With a maximum of 50 and a target of 70, the stored 70 becomes 50. If step stored 30 in the
    // meantime, the exchange fails and 30 stays for the next round.
    if (clamped != target) m_targetVoltage.compare_exchange_strong(target, clamped);  // a newer command wins
    request.set_data(clamped);
    proto_liquid_lens::SetLiquidLensVoltageResponse reply;
    ++m_calls;
    if (caller.call(request, &reply) != QZV_OK) {
      ++m_failedCalls;
      m_lastCallFailed = true;
      _QZV_WARNING("setLiquidLensVoltage::call failed!");
      // The error code and text of the last good call stay in place; only the state text shows the
      // failure.
      continue;
    }
    {
      // The text is kept within what the cycle's copy holds, so taking it over
      // never allocates there, whatever the AI computer sends.
      const std::string& text = reply.response_string();
      std::lock_guard<std::mutex> g(m_responseLock);
      m_response.assign(text, 0, std::min(text.size(), k_maxResponse));
    }
    m_errorCode = reply.error_code();
    m_lastCallFailed = false;
  }
  m_workerRunning = false;
}

QzvSt LiquidLens::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* state) {
  if (state == nullptr) return _QZV_ERROR(QZV_FAULT, "no state set for [{:s}]", name());
  int target = 0;
  QzvSt st = cmd.getData(k_targetVoltage, &target);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot read the lens command of [{:s}]", name());
  // Stored as commanded, even out of range, because the worker applies the limits.
  m_targetVoltage = target;
  // The worker holds this lock only to assign a text; when it does, the copy of
  // the cycle before stands.
  std::unique_lock<std::mutex> lock(m_responseLock, std::try_to_lock);
  if (lock.owns_lock()) m_responseOut.assign(m_response);
  if (lock.owns_lock()) lock.unlock();
  const int code = m_errorCode.load();
  if ((st = state->setData(k_state, &stateText())) != QZV_OK || (st = state->setData(k_errorCode, &code)) != QZV_OK ||
      (st = state->setData(k_response, &m_responseOut)) != QZV_OK) {
    return _QZV_ERROR(st, "cannot write the lens state of [{:s}]", name());
  }
  return QZV_OK;
}

}  // namespace qzv
