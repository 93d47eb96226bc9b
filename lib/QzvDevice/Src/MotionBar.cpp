/*
 * Turns the levels of a motion bar's two buttons into one-step click results, and shows the system
 * state by writing a colour code to the bar. A worker thread polls the bar over Modbus and
 * reconnects after repeated read failures, while the caller's cycle runs step(), which does no bus
 * traffic and works from what the worker left. They share atomics and, for the real bar, a link
 * record that lets step() refuse stale buttons. The dummy bar takes its levels from events
 * instead. start() comes first: step() fails while not connected.
 */
#include "MotionBar.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "QzvEventQueue.h"
#include "QzvSingleton.h"

namespace qzv {

MotionBarBase::MotionBarBase(const QzvMotionBarParams& params) : m_type(params.type), m_path(params.path) {}

MotionBarBase::~MotionBarBase() { stopWorker(); }

QzvSt MotionBarBase::initGPIO(DigitalImage* inputs, DigitalImage* outputs) {
  if (inputs == nullptr || outputs == nullptr) return _QZV_ERROR(QZV_FAULT, "GPIO interface is not initialized");
  m_inputs = inputs;
  m_outputs = outputs;
  return QZV_OK;
}

// Blocks the caller while the bar cannot be reached: connect() is tried up to five times with a
// second between tries, so the sleeps add up to four seconds before QZV_FAULT.
QzvSt MotionBarBase::start() {
  constexpr int k_attempts = 5;
  for (int failed = 0;;) {
    if (connect() == QZV_OK) break;
    if (++failed >= k_attempts) return _QZV_ERROR(QZV_FAULT, "Could not connect to Motion Bar.");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    _QZV_INFO("Motion Bar reconnect {:d}-{:d}.", k_attempts, failed);
  }
  m_connected = true;
  m_running = true;
  stopWorker();  // a bar started twice keeps one worker
  // stopWorker() has just cleared the flag; without setting it again the new worker would leave
  // its loop at once.
  m_running = true;
  m_worker = std::thread([this] { threadUpdateData(); });
  return QZV_OK;
}

// Clears the flags without waking or joining the worker, which sees m_running at the end of its
// current wait; the join is left to stopWorker().
void MotionBarBase::stop() {
  m_running = false;
  m_connected = false;
}

void MotionBarBase::stopWorker() {
  {
    // The flag changes under the lock the worker waits with, so the change cannot fall between its
    // test of m_running and its sleep and leave the notify unheard.
    std::lock_guard<std::mutex> g(m_waitLock);
    m_running = false;
  }
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

void MotionBarBase::threadUpdateData() {
  std::unique_lock<std::mutex> lock(m_waitLock);
  while (m_running) {
    // Connecting and polling run unlocked so that stopWorker() can post its request meanwhile; its
    // join still lasts until the running call returns.
    lock.unlock();
    if (!m_connected) {
      _QZV_INFO("Try reconnecting Motion Bar...");
      lock.lock();
      m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return !m_running.load(); });
      lock.unlock();
      if (!m_running) break;
      if (connect() == QZV_OK) {
        _QZV_INFO("Motion Bar reconnected.");
        m_connected = true;
      } else {
        _QZV_WARNING("Could not connect to Motion Bar.");
      }
    } else if (updateData() == QZV_OK && m_debug) {
      _QZV_INFO("------ Motion Bar Data ------");
      _QZV_INFO("mode: {:s}", std::string(OperationModeName[m_mode.load() == 1 ? 1u : 0u]));
      _QZV_INFO("enabled: {:d}", static_cast<int>(m_enabled.load()));
      _QZV_INFO("confirmed: {:d}", static_cast<int>(m_confirmed.load()));
      _QZV_INFO("floating: {:d}", static_cast<int>(m_floating.load()));
      _QZV_INFO("emergency: {:d}", static_cast<int>(m_emergency.load()));
      _QZV_INFO("emergency raw state: {:d}", static_cast<int>(m_emergencyRaw.load()));
      _QZV_INFO("simulated: {:d}", static_cast<int>(m_simulated));
    }
    lock.lock();
    m_wake.wait_for(lock, std::chrono::milliseconds(k_updatePeriodMs), [this] { return !m_running.load(); });
  }
}

QzvSt MotionBarBase::takeButtons(bool* confirmed, bool* floating) {
  *confirmed = m_confirmed.load();
  *floating = m_floating.load();
  return QZV_OK;
}

// Both results are cleared first, so a link fault leaves them false beside the error. step() then
// returns before it touches the click states.
QzvSt QzvMotionBar::takeButtons(bool* confirmed, bool* floating) {
  *confirmed = false;
  *floating = false;
  (void)m_link.read(&m_linkSeen);  // a write under way on every try: the report taken last stays
  if (const char* why = linkFault(m_linkSeen, m_limits, linkNowNs());
      why != nullptr) {
    return _QZV_ERROR(QZV_FAULT, "the motion bar on [{:s}] is not trusted: {:s}", m_path, why);
  }
  *confirmed = m_linkSeen.state.confirmed;
  *floating = m_linkSeen.state.floating;
  return QZV_OK;
}

void MotionBarBase::resetClickDetection() {
  m_floatingTimer = 0;
  m_confirmTimer = 0;
  m_floatingState = 0;
  m_confirmState = 0;
}

// Detects clicks from the button levels. The timers grow by one per call, so k_clickLimitMs and
// k_confirmLockMs are counted in calls and equal milliseconds only when step() runs every
// millisecond.
QzvSt MotionBarBase::step(const QzvSensorData& sensor, const SystemState& state, QzvMotionBarData* data) {
  if (!m_connected) return _QZV_ERROR(QZV_FAULT, "MotionBar is not connected");
  if (data == nullptr) return QZV_FAULT;
  m_systemState = state;
  bool floating = false, confirmed = false;
  if (takeButtons(&confirmed, &floating) != QZV_OK) return QZV_FAULT;
  // Despite the name, true here means that commands are allowed; false suppresses the clicks at
  // the end of this method.
  const bool emergency = sensor.command_allowed;
  m_emergency = emergency;
  data->motion_bar_mode = m_mode.load();
  data->is_enabled = m_enabled.load();
  data->is_emergency_raw = m_emergencyRaw.load();
  data->is_connected = m_spare;
  data->is_emergency = emergency;
  data->is_confirmed = false;
  data->is_floating = false;

  // A press needs a rising edge, is counted while held, and is judged one call after the release
  // is seen. High in calls 1 to 4 and low in call 5 gives a timer of 3, and call 6 sets
  // is_floating if 3 is below k_clickLimitMs. A longer hold yields nothing.
  switch (m_floatingState) {
    case 0:
      if (!m_prevFloating && floating) {
        m_floatingState = 1;
        m_floatingTimer = 0;
      }
      break;
    case 1:
      if (floating) ++m_floatingTimer;
      else m_floatingState = 2;
      break;
    default:
      if (m_floatingTimer < k_clickLimitMs) data->is_floating = true;
      m_floatingState = 0;
      break;
  }
  switch (m_confirmState) {
    case 0:
      if (!m_prevConfirmed && confirmed) {
        m_confirmState = 1;
        m_confirmTimer = 0;
      }
      break;
    case 1:
      if (confirmed) ++m_confirmTimer;
      else m_confirmState = 2;
      break;
    case 2:
      if (m_confirmTimer < k_clickLimitMs) {
        data->is_confirmed = true;
        m_confirmState = 3;
      } else {
        m_confirmState = 0;
      }
      m_confirmTimer = 0;
      break;
    // Lock after an accepted click: until the timer exceeds k_confirmLockMs, further presses only
    // cause a warning.
    default:
      ++m_confirmTimer;
      if (!m_prevConfirmed && confirmed) _QZV_WARNING("Multiple clicks in one second detected!");
      if (m_confirmTimer > k_confirmLockMs) {
        m_confirmState = 0;
        m_confirmTimer = 0;
      }
      break;
  }
  // Levels are remembered even while commands are not allowed, so a button held through that time
  // shows no rising edge afterwards and must be released and pressed again.
  m_prevFloating = floating;
  m_prevConfirmed = confirmed;
  data->is_confirmed_raw = confirmed;
  if (!emergency) {
    data->is_floating = false;
    data->is_confirmed = false;
    data->is_enabled = false;
    resetClickDetection();
  }
  return QZV_OK;
}

// The worker calls this class's connect() and updateData(), so it has to end before the derived
// part is gone; the base destructor would be too late.
QzvMotionBar::~QzvMotionBar() {
  stopWorker();
  disconnect();
}

int QzvMotionBar::ledColor(SystemState state) {
  switch (state) {
    case SystemState::UNKNOWN: return 0;
    case SystemState::INIT: return 52;
    case SystemState::STOPPED_MANUAL:
    case SystemState::STOPPED_AUTO:
    case SystemState::STOPPED_EXTERNAL_AUTO: return 63;
    case SystemState::WORKING_EXTERNAL_AUTO:
    case SystemState::WORKING_MANUAL_EXECUTE:
    case SystemState::WORKING_AUTO_EXECUTE:
    case SystemState::RECOVERY: return 40;
    case SystemState::FREEDRIVE_MANUAL:
    case SystemState::FREEDRIVE_AUTO: return 7;
    case SystemState::FAULT: return 48;
  }
  return -1;
}

QzvSt QzvMotionBar::connect() {
  m_master = ModbusMasterFactory::getInstance().createMaster(k_modbusMasterType);
  if (!m_master) return _QZV_ERROR(QZV_FAULT, "The type is not right: {:s}", k_modbusMasterType);
  if (m_master->openComm(m_path, 115200, 'N', 8, 1) != QZV_OK) {
    m_master.reset();
    return _QZV_ERROR(QZV_FAULT, "modbus dev: {:s} open failed", m_path);
  }
  _QZV_INFO("[QzvMotionBar] connect to {} successfully", m_path);
  m_master->setDebug(false);
  // A count left at its limit would drop the new connection on its first failed read.
  m_readFailures = 0;
  m_writeFailures = 0;
  m_linkWriter.good(Buttons{});  // connected: both buttons released until the first read
  return QZV_OK;
}

void QzvMotionBar::disconnect() { m_master.reset(); }

void QzvMotionBar::stop() {
  // The worker uses the master: it ends before the master goes.
  stopWorker();
  disconnect();
  m_connected = false;
}

// Fills three registers from address 0. A success resets the count, so only failures in a row
// reach the limit; clearing m_connected then sends the worker loop into reconnecting.
QzvSt QzvMotionBar::recvSts(std::uint16_t* regs) {
  if (m_master && m_master->readInputRegisters(k_unit, 0, 3, regs) == QZV_OK) {
    m_readFailures = 0;
    return QZV_OK;
  }
  ++m_readFailures;
  _QZV_WARNING("readInputRegisters failed. errno: {:d}", errno);
  if (m_readFailures >= k_readFailureLimit) {
    // The reason is written before the bar reads as disconnected, so whoever sees it dropped finds why.
    const QzvSt st = _QZV_ERROR(QZV_FAULT, "readInputRegisters failed {:d} times continuously", m_readFailures);
    m_connected = false;
    return st;
  }
  return QZV_FAULT;
}

QzvSt QzvMotionBar::sendCmd(const std::uint16_t* regs) {
  if (m_master && m_master->writeMultipleRegisters(k_unit, 0, 3, regs) == QZV_OK) {
    m_writeFailures = 0;
    return QZV_OK;
  }
  ++m_writeFailures;
  _QZV_WARNING("writeMultipleRegisters failded. errno: {:d}", errno);
  if (m_writeFailures > k_writeFailureLimit - 1) {
    return _QZV_ERROR(QZV_FAULT, "writeMultipleRegisters failed {:d} times continuously", m_writeFailures);
  }
  return QZV_FAULT;
}

// One poll: read the buttons, then write the colour. A failed read below the limit does not skip
// the write, and the result is then that of the write.
QzvSt QzvMotionBar::updateData() {
  std::uint16_t regs[3] = {};
  const QzvSt read = recvSts(regs);
  if (read == QZV_OK) std::copy(regs, regs + 3, m_status);
  else m_linkWriter.missed();
  if (read != QZV_OK && m_readFailures >= k_readFailureLimit) return read;
  // Buttons are active low; a failed read keeps the newest registers read.
  m_confirmed = (m_status[1] & 1u) == 0;
  m_floating = (m_status[2] & 1u) == 0;
  if (read == QZV_OK) m_linkWriter.good(Buttons{m_confirmed.load(), m_floating.load()});
  const SystemState state = m_systemState.load();
  int color = ledColor(state);
  if (color < 0) {
    return _QZV_ERROR(QZV_FAULT, "didn't define color for system state {}", static_cast<int>(state));
  }
  const bool stopped = state == SystemState::STOPPED_MANUAL || state == SystemState::STOPPED_AUTO ||
                       state == SystemState::STOPPED_EXTERNAL_AUTO;
  if (stopped && !m_emergency.load()) color = 52;
  const bool freeDrive = state == SystemState::FREEDRIVE_MANUAL || state == SystemState::FREEDRIVE_AUTO;
  // For FREEDRIVE_MANUAL this gives {0, 7, 63}, and for INIT {0, 52, 0}.
  const std::uint16_t cmd[3] = {0, static_cast<std::uint16_t>(color), static_cast<std::uint16_t>(freeDrive ? 63 : 0)};
  const QzvSt st = sendCmd(cmd);
  if (st != QZV_OK) return st;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return QZV_OK;
}

// The base step handles the clicks; bits 5 to 7 of safety_inputs then replace its enable, mode and
// raw emergency values, with bit 7 active low. 0xA0 gives enabled true, mode 0 and raw emergency
// false.
QzvSt QzvMotionBar::step(const QzvSensorData& sensor, const SystemState& state, QzvMotionBarData* data) {
  const QzvSt st = MotionBarBase::step(sensor, state, data);
  if (st != QZV_OK) return st;
  const auto w = static_cast<std::uint32_t>(sensor.safety_inputs);
  data->is_enabled = (w >> 5) & 1u;
  data->is_emergency_raw = ((w >> 7) & 1u) == 0;
  data->motion_bar_mode = static_cast<std::int32_t>((w >> 6) & 1u);
  m_enabled = data->is_enabled;
  m_emergencyRaw = data->is_emergency_raw;
  m_mode = data->motion_bar_mode;
  return QZV_OK;
}

namespace {
std::atomic<QzvEventQueue*> g_eventQueue{nullptr};
}  // namespace

void MotionBarDummy::useEventQueue(QzvEventQueue* queue) { g_eventQueue = queue; }

MotionBarDummy::MotionBarDummy(const QzvMotionBarParams& params)
    : MotionBarBase(params), m_self(std::make_shared<std::atomic<MotionBarDummy*>>(this)) {
  m_simulated = true;
  m_spare = true;
  m_mode = 1;
}

MotionBarDummy::~MotionBarDummy() {
  m_self->store(nullptr);
  stopWorker();
}

QzvSt MotionBarDummy::start() {
  QzvSt st = MotionBarBase::start();
  if (st != QZV_OK) return st;
  // The program's event queue unless another was given.
  QzvEventQueue* queue = g_eventQueue.load();
  if (queue == nullptr) queue = Singleton<QzvEventQueue>::instance();
  // The listener can outlive the bar, so it captures a weak reference rather than this; once the
  // bar is gone an event is answered with QZV_OK.
  std::weak_ptr<std::atomic<MotionBarDummy*>> self = m_self;
  st = queue->addListener(k_eventIdMotionBarSimulate, [self](const std::shared_ptr<QzvEvent>& e) -> QzvSt {
    const auto p = self.lock();
    MotionBarDummy* bar = p ? p->load() : nullptr;
    return bar != nullptr ? bar->onMotionBarDummyEvent(e) : QZV_OK;
  });
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to listen to the motion bar events");
  return QZV_OK;
}

// A press is a level raised, held and dropped, because step() detects clicks from levels. The
// handler blocks its caller for that time, 2 ms for free drive and 500 ms for confirm, and a
// step() must fall within it to see the press.
QzvSt MotionBarDummy::onMotionBarDummyEvent(const std::shared_ptr<QzvEvent>& event) {
  if (!event) return QZV_OK;
  const std::string& t = event->name();
  if (t == k_btnEventModeSwitchAuto) {
    m_mode = 1;
  } else if (t == k_btnEventModeSwitchManual) {
    m_mode = 0;
  } else if (t == k_btnEventEnableBtnPress) {
    m_enabled = true;
  } else if (t == k_btnEventEnableBtnReleased) {
    m_enabled = false;
  } else if (t == k_btnEventFreeDrive) {
    m_floating = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_floating = false;
  } else if (t == k_btnEventMBarConfirm) {
    m_confirmed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    m_confirmed = false;
  }
  return QZV_OK;
}

}  // namespace qzv
