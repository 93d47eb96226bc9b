#include "IndustrialCam.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "QzvDeviceLinkSettings.h"
#include "QzvExcerpt.h"

namespace qzv {

const std::string IndustrialCam::k_clear = "clear";
const std::string IndustrialCam::k_type = "type";
const std::string IndustrialCam::k_index = "index";
const std::string IndustrialCam::k_connectionState = "connectionState";
const std::string IndustrialCam::k_detectState = "detectState";
const std::string IndustrialCam::k_dataX = "data_x";
const std::string IndustrialCam::k_dataY = "data_y";
const std::string IndustrialCam::k_dataU = "data_u";
const std::string IndustrialCam::k_connected = "CONNECTED";
const std::string IndustrialCam::k_disconnected = "DIS_CONNECTED";
const std::string IndustrialCam::k_ok = "OK";
const std::string IndustrialCam::k_ng = "NG";
const std::string IndustrialCam::k_noResult = "NO_RESULT";
const std::string IndustrialCam::k_notSet = "NotSet";
const std::string IndustrialCam::k_clearCmd = "CLEAR";
const char* const IndustrialCam::k_faultNoResult = "a trigger had no result line within its bound";
const char* const IndustrialCam::k_faultConnectionLost = "its connection was lost while a trigger waited for its result";
const char* const IndustrialCam::k_faultEnded = "its worker has ended";

namespace {
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
bool parseInt(const std::string& s, int* out) {
  const std::string t = trimmed(s);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (errno != 0 || end != t.c_str() + t.size() || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}
bool parseFloat(const std::string& s, double* out) {
  const std::string t = trimmed(s);
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(t.c_str(), &end);
  if (errno != 0 || end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}
// A program type the camera can take: printable, no separator of the protocol.
bool validType(const std::string& t) {
  if (t.empty() || t.size() > 16) return false;
  for (const char c : t) {
    if (c < 0x21 || c > 0x7E || c == ',') return false;
  }
  return true;
}
}  // namespace

IndustrialCam::Result IndustrialCam::Result::parse(const std::string& line, bool* ok) {
  Result r;
  std::vector<std::string> f;
  std::size_t start = 0;
  const std::string body = trimmed(line);
  while (start <= body.size()) {
    const auto comma = body.find(',', start);
    if (comma == std::string::npos) {
      f.push_back(body.substr(start));
      break;
    }
    f.push_back(body.substr(start, comma - start));
    start = comma + 1;
  }
  bool good = true;
  int flag = 0;
  if (f.size() > 1) good = good && parseInt(f[1], &r.index);
  if (f.size() > 2) good = good && parseFloat(f[2], &r.x);
  if (f.size() > 3) good = good && parseFloat(f[3], &r.y);
  if (f.size() > 4) good = good && parseFloat(f[4], &r.u);
  if (f.size() > 5) good = good && parseInt(f[5], &flag);
  r.ok = flag != 0;
  if (ok != nullptr) *ok = good;
  if (!good) r.clear();
  return r;
}

IndustrialCam::~IndustrialCam() {
  m_stop = true;
  m_runContext = false;
  if (m_io) m_io->stop();
  if (m_thread.joinable()) m_thread.join();
  m_watch.reset();
  m_client.reset();  // after the loop: no handler runs any more
  m_io.reset();
}

QzvSt IndustrialCam::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = QzvDeviceBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  if (m_thread.joinable()) return _QZV_ERROR(QZV_FAULT, "the industrial camera is initialised already");
  if ((st = getConfigParams("ipAddress", &m_ipAddress)) != QZV_OK) return st;
  if ((st = getConfigParams("port", &m_port)) != QZV_OK) return st;
  if ((st = getConfigParams("enableInSimulator", &m_enableInSimulator)) != QZV_OK) return st;
  LinkLimits defaults;
  defaults.missedReplies = k_defaultMissedReplies;
  defaults.staleMs = k_defaultStaleMs;
  if ((st = readLinkLimits(tool.m_configParams, tool.m_toolName, defaults, &m_limits)) != QZV_OK) return st;
  m_name = tool.m_toolName;
  m_lastCmd.reserve(sizeof m_line);
  m_typeIn.reserve(32);
  m_lastType.reserve(32);
  m_clearIn.reserve(32);
  if (!simulated || m_enableInSimulator) {
    m_io = std::make_shared<asio::io_context>();
    m_stop = false;
    m_hasWorker = true;
    m_thread = std::thread([this] { threadRunContext(); });
  }
  return QZV_OK;
}

void IndustrialCam::threadRunContext() {
  m_runContext = true;
  auto client = std::make_unique<AsyncClientBase>();
  std::signal(SIGPIPE, SIG_IGN);
  if (client->init(m_io, m_ipAddress, m_port, "", [this](const std::string& l) { recvResultCallback(l); }) != QZV_OK) {
    _QZV_ERROR(QZV_FAULT, "IndustrialCam-RunContext cannot start its client");
    m_report.ended = true;
    publishReport();
    m_runContext = false;
    return;
  }
  m_client = std::move(client);
  m_clientReady = true;  // publishes m_client to the control cycle
  m_watch = std::make_unique<asio::steady_timer>(*m_io);
  armWatch();
  while (!m_stop.load()) {
    try {
      m_io->run_for(std::chrono::milliseconds(k_runContextPeriodMs));
    } catch (const std::exception& e) {
      _QZV_ERROR(QZV_FAULT, "IndustrialCam-RunContext ended: {:s}", e.what());
      break;
    }
    if (m_io->stopped() && !m_stop.load()) m_io->restart();
  }
  m_report.ended = true;
  publishReport();
  m_runContext = false;
}

bool IndustrialCam::clientConnected() const { return m_clientReady.load() && m_client && m_client->connected(); }

void IndustrialCam::publishReport() {
  ++m_report.sequence;
  m_link.publish(m_report);
}

void IndustrialCam::armWatch() {
  m_watch->expires_after(std::chrono::milliseconds(k_watchMs));
  m_watch->async_wait([this](const std::error_code& ec) {
    if (ec) return;
    watch();
    armWatch();
  });
}

// The worker's look at the link: takes a new trigger of the cycle, judges the
// trigger that waits for its result, hands the trigger to a connected client.
void IndustrialCam::watch() {
  bool changed = false;
  TriggerCommand c;
  if (m_command.read(&c) && c.number != m_taken) {
    m_taken = c.number;
    m_toSendLength = std::min<std::size_t>(c.length, k_maxTriggerBytes);  // 0: withdrawn
    std::copy_n(c.text.begin(), m_toSendLength, m_toSend.begin());
    if (m_toSendLength == 0) {
      m_report.state.handled = m_taken;
      changed = true;
    }
  }
  const bool connected = m_client->connected();
  if (connected != m_report.connected) {
    m_report.connected = connected;
    changed = true;
  }
  const std::int64_t now = linkNowNs();
  if (m_waitSinceNs != 0) {
    if (!connected) {
      missed(Miss::ConnectionLost, now);
      changed = false;  // published
    } else if (now - m_waitSinceNs > static_cast<std::int64_t>(m_limits.staleMs) * 1000000) {
      missed(Miss::NoResult, now);
      changed = false;
    }
  }
  if (m_toSendLength > 0 && connected &&
      m_client->asyncSend(std::string_view(m_toSend.data(), m_toSendLength)) == QZV_OK) {
    // The oldest trigger without its result keeps the wait; a newer one joins it.
    if (m_waitSinceNs == 0) {
      m_waitSinceNs = now;
      m_waitingLength = m_toSendLength;
      std::copy_n(m_toSend.begin(), m_toSendLength, m_waiting.begin());
    }
    m_toSendLength = 0;
    m_report.state.handled = m_taken;
    changed = true;
  }
  if (changed) publishReport();
}

void IndustrialCam::missed(Miss why, std::int64_t nowNs) {
  const std::int64_t waitedNs = nowNs - m_waitSinceNs;
  ++m_report.missed;
  m_report.state.missSentNs = m_waitSinceNs;
  m_report.state.missJudgedNs = nowNs;
  const auto limit = static_cast<std::uint32_t>(m_limits.missedReplies);
  std::string_view trigger(m_waiting.data(), m_waitingLength);
  while (!trigger.empty() && (trigger.back() == '\n' || trigger.back() == '\r')) trigger.remove_suffix(1);
  const long long waitedMs = waitedNs / 1000000;
  if (m_report.missed == limit) {
    m_report.state.faultMiss = why;
    if (why == Miss::ConnectionLost) {
      _QZV_ERROR(QZV_FAULT,
                 "IndustrialCam [{:s}] lost its connection while trigger [{:s}] waited {:d} ms for its result: the "
                 "camera is in fault until it answers again",
                 m_name, trigger, waitedMs);
    } else {
      _QZV_ERROR(QZV_FAULT,
                 "IndustrialCam [{:s}] has had no result for trigger [{:s}] in {:d} ms: the camera is in fault until "
                 "it answers again",
                 m_name, trigger, waitedMs);
    }
  } else if (m_report.missed < limit) {
    std::uint32_t held = 0;
    if (m_missReport.due(&held)) {
      _QZV_WARNING("IndustrialCam [{:s}] missed the result of trigger [{:s}] ({:s}, {:d} ms; {:d} more since the last "
                   "report)",
                   m_name, trigger, why == Miss::ConnectionLost ? "connection lost" : "no result line", waitedMs, held);
    }
  }
  m_waitSinceNs = 0;  // the triggers sent so far are judged
  m_waitingLength = 0;
  publishReport();
}

void IndustrialCam::recvResultCallback(const std::string& line) {
  bool ok = false;
  const Result r = Result::parse(line, &ok);
  if (!ok) {
    ++m_refused;
    std::uint32_t held = 0;
    if (m_badLineReport.due(&held)) {
      _QZV_WARNING("IndustrialCam refused a result line that does not parse: [{:s}] ({:d} more since the last report)",
                   excerpt(trimmed(line)), held);
    }
    return;
  }
  // A good result line (kept or not) answers every trigger sent before it.
  // The report goes before the result: a cycle that takes the result finds
  // the answer in the report it reads after it.
  const bool wasFault = m_report.missed >= static_cast<std::uint32_t>(m_limits.missedReplies);
  m_report.lastGoodNs = linkNowNs();
  m_report.missed = 0;
  m_report.state.faultMiss = Miss::None;
  m_waitSinceNs = 0;
  m_waitingLength = 0;
  m_missReport.reset();
  publishReport();
  if (wasFault) _QZV_INFO("IndustrialCam [{:s}] answers again", m_name);
  const std::uint64_t head = m_head.load(std::memory_order_relaxed);
  if (head - m_tail.load(std::memory_order_acquire) >= k_queueCapacity) {
    ++m_refused;
    std::uint32_t held = 0;
    if (m_queueFullReport.due(&held)) {
      _QZV_WARNING("IndustrialCam result queue full ({:d}), result {:d} dropped ({:d} more since the last report)",
                   k_queueCapacity, r.index, held);
    }
    return;
  }
  m_ring[head % k_queueCapacity] = r;
  m_head.store(head + 1, std::memory_order_release);
}

bool IndustrialCam::popResult(Result* r) {
  const std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
  if (tail == m_head.load(std::memory_order_acquire)) return false;
  *r = m_ring[tail % k_queueCapacity];
  m_tail.store(tail + 1, std::memory_order_release);
  return true;
}

void IndustrialCam::publishTrigger(const char* text, std::size_t length) {
  ++m_cycleCommand.number;
  m_cycleCommand.length = static_cast<std::uint32_t>(length);
  std::copy_n(text, length, m_cycleCommand.text.begin());
  m_command.publish(m_cycleCommand);
}

bool IndustrialCam::triggerPending() const {
  return m_cycleCommand.length > 0 && m_link.load().state.handled != m_cycleCommand.number;
}

QzvSt IndustrialCam::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* state) {
  if (state == nullptr) return _QZV_ERROR(QZV_FAULT, "no state set for [{:s}]", name());
  int index = -1;
  QzvSt st = cmd.getData(k_clear, &m_clearIn);
  if (st == QZV_OK) st = cmd.getData(k_type, &m_typeIn);
  if (st == QZV_OK) st = cmd.getData(k_index, &index);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot read the camera command of [{:s}]", name());
  // This cycle's result (if any) first, then the worker's newest whole report,
  // which already counts that result's answer (a write under way on every
  // try: the report taken last stays).
  Result result;
  const bool have = popResult(&result);
  (void)m_link.read(&m_cycleReport);
  const Report& r = m_cycleReport;
  m_connected = m_hasWorker && r.connected && !r.ended;
  const bool wasPending = m_cycleCommand.length > 0 && r.state.handled != m_cycleCommand.number;
  if (m_clearIn == k_clearCmd) {
    m_lastCmd.clear();
    m_haveLast = false;
    if (wasPending) publishTrigger(m_line, 0);  // a trigger not sent yet is dropped
  } else if (m_typeIn != k_notSet && index != -1) {
    if (!m_haveLast || index != m_lastIndex || m_typeIn != m_lastType) {
      m_lastType = m_typeIn;
      m_lastIndex = index;
      m_haveLast = true;
      std::size_t length = 0;
      if (validType(m_typeIn) && index >= 0) {
        length = fmt::format_to_n(m_line, sizeof m_line - 1, "T{}{:02d}\r\n", m_typeIn, index).size;
      }
      if (length == 0 || length > k_maxTriggerBytes) {
        _QZV_WARNING("IndustrialCam refused the trigger of type [{:s}] and index {:d}", m_typeIn, index);
        m_lastCmd.clear();
        if (wasPending) publishTrigger(m_line, 0);
      } else {
        m_lastCmd.assign(m_line, length);
        publishTrigger(m_line, m_lastCmd.size());
      }
    }
  }
  const bool pending = m_cycleCommand.length > 0 && r.state.handled != m_cycleCommand.number;
  if (pending && !m_connected && (!m_simulated || m_enableInSimulator)) {
    _QZV_INTERVAL_INFO(1000, 1.0, "Do not send due to client disconnection");
  }
  // A trigger without its result line beyond the bound, or lost with its
  // connection, makes the camera a fault until the next good result line.
  m_fault = nullptr;
  if (m_hasWorker) {
    if (r.ended) {
      m_fault = k_faultEnded;
    } else if (r.missed >= static_cast<std::uint32_t>(m_limits.missedReplies)) {
      m_fault = r.state.faultMiss == Miss::ConnectionLost ? k_faultConnectionLost : k_faultNoResult;
    }
  }
  return writeStates(state, have, result);
}

QzvSt IndustrialCam::updateStates(ParamSet* state) {
  Result r;
  const bool have = popResult(&r);
  return writeStates(state, have, r);
}

QzvSt IndustrialCam::writeStates(ParamSet* state, bool have, const Result& r) {
  const std::string& detect = have ? (r.ok ? k_ok : k_ng) : k_noResult;
  QzvSt st = state->setData(k_connectionState, m_connected ? &k_connected : &k_disconnected);
  if (st == QZV_OK) st = state->setData(k_detectState, &detect);
  if (st == QZV_OK && have) {
    st = state->setData(k_index, &r.index);
    if (st == QZV_OK) st = state->setData(k_dataX, &r.x);
    if (st == QZV_OK) st = state->setData(k_dataY, &r.y);
    if (st == QZV_OK) st = state->setData(k_dataU, &r.u);
  }
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot write the camera state of [{:s}]", name());
  return QZV_OK;
}

}  // namespace qzv
