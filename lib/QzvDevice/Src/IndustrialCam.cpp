#include "IndustrialCam.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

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
  m_lastCmd.reserve(sizeof m_line);
  m_typeIn.reserve(32);
  m_lastType.reserve(32);
  m_clearIn.reserve(32);
  if (!simulated || m_enableInSimulator) {
    m_io = std::make_shared<asio::io_context>();
    m_stop = false;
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
    m_runContext = false;
    return;
  }
  m_client = std::move(client);
  m_clientReady = true;  // publishes m_client to the control cycle
  while (!m_stop.load()) {
    try {
      m_io->run_for(std::chrono::milliseconds(k_runContextPeriodMs));
    } catch (const std::exception& e) {
      _QZV_ERROR(QZV_FAULT, "IndustrialCam-RunContext ended: {:s}", e.what());
      break;
    }
    if (m_io->stopped() && !m_stop.load()) m_io->restart();
  }
  m_runContext = false;
}

bool IndustrialCam::clientConnected() const { return m_clientReady.load() && m_client && m_client->connected(); }

void IndustrialCam::recvResultCallback(const std::string& line) {
  bool ok = false;
  const Result r = Result::parse(line, &ok);
  if (!ok) {
    ++m_refused;
    _QZV_WARNING("IndustrialCam refused a result line that does not parse: [{:s}]", trimmed(line));
    return;
  }
  const std::uint64_t head = m_head.load(std::memory_order_relaxed);
  if (head - m_tail.load(std::memory_order_acquire) >= k_queueCapacity) {
    ++m_refused;
    _QZV_WARNING("IndustrialCam result queue full ({:d}), result {:d} dropped", k_queueCapacity, r.index);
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

QzvSt IndustrialCam::step(const ParamSet& cmd, const SensorData& /*sensor*/, ParamSet* state) {
  if (state == nullptr) return _QZV_ERROR(QZV_FAULT, "no state set for [{:s}]", name());
  int index = -1;
  QzvSt st = cmd.getData(k_clear, &m_clearIn);
  if (st == QZV_OK) st = cmd.getData(k_type, &m_typeIn);
  if (st == QZV_OK) st = cmd.getData(k_index, &index);
  if (st != QZV_OK) return _QZV_ERROR(st, "cannot read the camera command of [{:s}]", name());
  m_connected = clientConnected();
  if (m_clearIn == k_clearCmd) {
    m_lastCmd.clear();
    m_haveLast = false;
    m_pending = false;
  } else if (m_typeIn != k_notSet && index != -1) {
    if (!m_haveLast || index != m_lastIndex || m_typeIn != m_lastType) {
      m_lastType = m_typeIn;
      m_lastIndex = index;
      m_haveLast = true;
      if (!validType(m_typeIn) || index < 0) {
        _QZV_WARNING("IndustrialCam refused the trigger of type [{:s}] and index {:d}", m_typeIn, index);
        m_lastCmd.clear();
        m_pending = false;
      } else {
        const auto out = fmt::format_to_n(m_line, sizeof m_line - 1, "T{}{:02d}\r\n", m_typeIn, index);
        m_lastCmd.assign(m_line, out.out);
        m_pending = true;
      }
    }
  }
  if (m_pending && !m_lastCmd.empty()) {
    if (m_connected) {
      // Only queues, without lock or allocation; a full queue leaves it for the next cycle.
      if (m_client->asyncSend(m_lastCmd) == QZV_OK) m_pending = false;
    } else if (!m_simulated || m_enableInSimulator) {
      _QZV_INTERVAL_INFO(1000, 1.0, "Do not send due to client disconnection");
    }
  }
  return updateStates(state);
}

QzvSt IndustrialCam::updateStates(ParamSet* state) {
  Result r;
  const bool have = popResult(&r);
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
