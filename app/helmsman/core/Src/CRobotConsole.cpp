// The monitor task (brake and safety-state events for the history) and the
// service console on the standard input.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <streambuf>

#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>

#include "CPrimitivePlan.h"
#include "CQzvDatabase.h"
#include "CRobot.h"
#include "QzvEventQueue.h"
#include "QzvScheduler.h"
#include "QzvSingleton.h"
#include "RobotEvents.h"

namespace qzv {

namespace {
constexpr char k_prompt[] = "qzv>> ";
constexpr useconds_t k_commandPauseUs = 100000;
constexpr useconds_t k_confirmPulseUs = 3000;
constexpr double k_gripperOpenTol = 0.005;
constexpr char k_robotiqGripper[] = "TOOL_GRIPPER_ROBOTIQ";
/// Reads a file descriptor for an istream, waiting in short polls so that a
/// cleared running flag ends the read (as end of input) instead of blocking
/// the program's end on a console that waits for a line.
class PollingFdBuf : public std::streambuf {
public:
  PollingFdBuf(int fd, const std::atomic<bool>& running) : m_fd(fd), m_running(running) {}

protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (m_running.load()) {
      pollfd p{m_fd, POLLIN, 0};
      const int r = poll(&p, 1, k_pollMs);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return traits_type::eof();
      if (r == 0) continue;
      const ssize_t n = read(m_fd, m_buf, sizeof(m_buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return traits_type::eof();
      setg(m_buf, m_buf, m_buf + n);
      return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
  }

private:
  static constexpr int k_pollMs = 100;
  int m_fd;
  const std::atomic<bool>& m_running;
  char m_buf[256];
};

}  // namespace

QzvSt CRobot::periodicMonitor() {
  QzvEventQueue& queue = *m_events;
  int brake = 0;
  int safety = -1;
  m_db->m_stateSnapshot.readWith([&](const RobotStateSnapshot& s) {
    brake = s.sensor.aux_status;
    safety = s.sensor.safety_state;
  });
  auto post = [&queue](const char* id, std::shared_ptr<QzvEvent> event) -> QzvSt {
    const QzvSt rt = queue.enqueue(id, std::move(event));
    if (rt != QZV_OK) return _QZV_ERROR(rt, "cannot post the event {:s}", id);
    return QZV_OK;
  };
  m_brakeCur = brake;
  if (m_brakeCur == m_brakePrev) {
    m_brakeRising = m_brakeFalling = false;
  } else {
    m_brakeRising = m_brakeCur > m_brakePrev;
    m_brakeFalling = !m_brakeRising;
    m_brakePrev = m_brakeCur;
    QzvSt rt = post(k_eventIdLogBrakeState,
                    std::make_shared<EventLogBrakeState>(m_brakeRising ? "brake released" : "brake engaged"));
    if (rt != QZV_OK) return rt;
  }
  m_bootupTracker.update(brake == 1);
  if (m_bootupTracker.rising) {
    QzvSt rt = post(k_eventIdLogTorqueSensor, std::make_shared<EventLogTorqueSensor>("bootup"));
    if (rt != QZV_OK) return rt;
  }
  m_cat0Tracker.update(safety == static_cast<int>(SafetyBoardState::CAT_0_STOP));
  if (m_cat0Tracker.rising) {
    // Filed with the brake events.
    QzvSt rt = post(k_eventIdLogBrakeState, std::make_shared<EventLogTorqueSensor>("cat0"));
    if (rt != QZV_OK) return rt;
  }
  return QZV_OK;
}

QzvSt CRobot::consoleLoop() {
  PollingFdBuf buf(STDIN_FILENO, m_db->runningFlag());
  std::istream in(&buf);
  return consoleLoop(in);
}

QzvSt CRobot::consoleSelectPrimitive(std::istream& in, bool* pause) {
  CPtSystem* pt = m_db->m_ptSystem;
  pt->printOutPtList();
  _QZV_INFO(k_prompt);
  int index = 0;
  if (!(in >> index)) {
    _QZV_WARNING("Invalid primitive index");
    in.clear();
    in.ignore(1);
    *pause = false;
    return QZV_OK;
  }
  const auto& list = pt->ptList();
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
    _QZV_WARNING("Invalid primitive index {:d}", index);
    in.clear();
    in.ignore(1);
    *pause = false;
    return QZV_OK;
  }
  // The rest of the index line is no command.
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  const CPrimitiveBase* selected = list[static_cast<std::size_t>(index)].get();
  std::string name = selected->getPtName();
  if (selected->getTypeName() == k_planPtType) {
    const auto* plan = dynamic_cast<const CPrimitivePlan*>(selected);
    if (plan != nullptr) name = plan->getPlanName();
  }
  if (selected->getTypeName() != k_planPtType) {
    // A primitive whose input has no value cannot start: say so in one line
    // instead of letting its start fail the control cycle.
    for (const ParamBase* p : selected->m_inputParams.params()) {
      if (!p->m_hasData) {
        _QZV_WARNING("cannot run [{:s}] from the console: its input [{:s}] has no value; run it from a plan that sets it",
                     name, p->m_name);
        return QZV_OK;
      }
    }
  }
  const int barType = m_db->m_robotData.motion_bar.type;
  if (barType != 0 && barType != -1) {
    if (pt->setAssignedPlan(name) != QZV_OK) (void)_QZV_ERROR(QZV_FAULT, "cannot assign plan [{:s}]", name);
  } else if (pt->addToPrimitiveSeq(name) != QZV_OK) {
    (void)_QZV_ERROR(QZV_FAULT, "cannot run primitive [{:s}]", name);
  }
  return QZV_OK;
}

QzvSt CRobot::consoleToggleGrippers() {
  static const std::string kWidth = "width", kTargetWidth = "targetWidth";
  for (const QzvDeviceParams& tool : m_db->m_robotData.tools) {
    if (tool.m_toolType != k_robotiqGripper) continue;
    double maxWidth = 0.0, minWidth = 0.0, width = 0.0;
    QzvSt rt = tool.getConfigParams("maxWidth", &maxWidth);
    if (rt == QZV_OK) rt = tool.getConfigParams("minWidth", &minWidth);
    if (rt != QZV_OK) return _QZV_ERROR(rt);
    auto dev = m_db->m_ioData.tool_states.m_devices.find(tool.m_toolName);
    const ParamBase* p = dev != m_db->m_ioData.tool_states.m_devices.end() ? dev->second.getParams(kWidth) : nullptr;
    if (p == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", kWidth);
    if (p->getData(&width) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", kWidth);
    const bool open = std::abs(width - maxWidth) > k_gripperOpenTol;
    const double target = open ? maxWidth : minWidth;
    rt = m_db->m_ioData.tool_cmds.setData(tool.m_toolName, kTargetWidth, &target);
    if (rt != QZV_OK) return _QZV_ERROR(rt);
    _QZV_INFO(open ? "set gripper open" : "set gripper close");
  }
  return QZV_OK;
}

QzvSt CRobot::consoleLoop(std::istream& in) {
  CQzvDatabase& db = *m_db;
  while (db.isRunning()) {
    _QZV_INFO("please input command");
    _QZV_INFO(k_prompt);
    std::string line;
    if (!std::getline(in, line)) {
      // End of input: nothing more will come; the program goes on without console.
      return QZV_OK;
    }
    bool pause = true;
    CPtSystem* pt = db.m_ptSystem;
    if (line == "m") {
      QzvSt rt = consoleSelectPrimitive(in, &pause);
      if (rt != QZV_OK) return rt;
    } else if (line == "n") {
      pt->printOutPlanList();
    } else if (line == "l") {
      Singleton<Scheduler>::instance()->printStatistics();
    } else if (line == "c") {
      if (m_robot != nullptr) {
        std::atomic_ref<bool> confirm(db.m_ioData.user_input.mode_switch_request);
        confirm.store(true);
        m_robot->setModeSwitchConfirmed();
        usleep(k_confirmPulseUs);
        confirm.store(false);
      }
    } else if (line == "e") {
      if (m_robot != nullptr) m_robot->setEStopConfirmed();
    } else if (line == "r") {
      QzvSt rt = pt->reloadPlans();
      if (rt != QZV_OK) return _QZV_ERROR(rt, "cannot reload the plans");
    } else if (line == "q") {
      const bool was = db.isMapQueryEnabled();
      db.setMapQueryEnabled(!was);
      _QZV_INFO(was ? "Disable map query!" : "Enable map query!");
    } else if (line == "t") {
      CPrimitiveBase* cur = pt->m_curPt;
      if (cur != nullptr) cur->m_terminated = true;
      if (pt->addToPrimitiveSeq(k_stopPt) != QZV_OK) (void)_QZV_ERROR(QZV_FAULT, "cannot queue [{:s}]", k_stopPt);
    } else if (line == "p") {
      db.setPaused(!db.isPaused());
    } else if (line == "g") {
      QzvSt rt = consoleToggleGrippers();
      if (rt != QZV_OK) return rt;
    }
    if (pause) usleep(k_commandPauseUs);
  }
  return QZV_OK;
}

}  // namespace qzv
