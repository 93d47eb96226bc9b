// The monitor task (brake and safety-state events for the history) and the
// service console on the standard input.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <streambuf>

#include <atomic>
#include <cmath>
#include <iostream>
#include <ostream>
#include <vector>
#include <limits>
#include <sstream>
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

QzvSt CRobot::recordArmEnd() {
  if (m_db == nullptr) return QZV_OK;
  int brake = 0;
  m_db->m_stateSnapshot.readWith([&](const RobotStateSnapshot& s) { brake = s.sensor.aux_status; });
  // Recorded whatever the monitor saw last (it looks once a second and may have missed a
  // short release): the history's last record is the arm's state at the program's end.
  const char* text = brake != 0 ? "brake released" : "brake engaged";
  m_brakePrev = brake;
  _QZV_INFO("[History]log brake state: {:s} (at the end)", text);
  const QzvSt rt = m_db->m_history.logBrakeState(text);
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  return QZV_OK;
}

QzvSt CRobot::consoleLoop() {
  PollingFdBuf buf(STDIN_FILENO, m_db->runningFlag());
  std::istream in(&buf);
  const QzvSt rt = consoleLoop(in, std::cout);
  // The console on the standard input is how its user drives the program: once its input
  // has ended (Ctrl-D, a closed pipe) nobody can drive or stop it from there any more, so
  // the program ends as on Ctrl-C (the running flag cleared: the plan log finished, the arm
  // brought to its planned end). A console that ended because the program ends, or because
  // a command failed, leaves the flag as it is.
  if (rt == QZV_OK && m_db->isRunning()) {
    _QZV_INFO("end of input on the console: the program ends as on Ctrl-C");
    m_db->setRunning(false);
  }
  return rt;
}

QzvSt CRobot::consoleLoop(std::istream& in) { return consoleLoop(in, std::cout); }

namespace {

constexpr double k_consoleReplyS = 2.0;  // how long the console waits for the cycle's answer

void listPlansAndPrimitives(const CPtSystem& pt, std::ostream& out, bool withPrimitives) {
  // The plans keep the numbers `n` gives them; the primitives follow. The listing
  // is written in one piece, so log lines on the same terminal cannot split a line.
  std::ostringstream text;
  const std::vector<std::string> plans = pt.planNames();
  text << "plans:\n";
  for (std::size_t i = 0; i < plans.size(); ++i) text << "  [" << i << "] " << plans[i] << '\n';
  if (plans.empty()) text << "  (none loaded)\n";
  if (withPrimitives) {
    const std::vector<std::string> pts = pt.primitiveNames();
    text << "primitives:\n";
    for (std::size_t i = 0; i < pts.size(); ++i) text << "  [" << plans.size() + i << "] " << pts[i] << '\n';
  }
  out << text.str() << std::flush;
}

void printCommands(std::ostream& out) {
  out << "commands (each followed by Enter):\n"
         "  m  list the plans and primitives and run the one whose index follows\n"
         "  n  list the plans\n"
         "  l  print the scheduler statistics (times in seconds)\n"
         "  c  confirm the operation mode\n"
         "  e  confirm the emergency-stop release\n"
         "  r  reload the plans (only while the robot holds)\n"
         "  t  end the running primitive\n"
         "  p  pause or resume the control cycle\n"
         "  q  toggle map queries\n"
         "  g  open or close the grippers\n";
}

}  // namespace

QzvSt CRobot::consoleSelectPrimitive(std::istream& in, std::ostream& out, bool* pause) {
  CPtSystem* pt = m_db->m_ptSystem;
  listPlansAndPrimitives(*pt, out, true);
  out << "index to run: " << k_prompt << std::flush;
  _QZV_INFO("please input the index to run");
  int index = 0;
  const std::vector<std::string> plans = pt->planNames();
  const std::vector<std::string> pts = pt->primitiveNames();
  const std::size_t count = plans.size() + pts.size();
  if (!(in >> index)) {
    _QZV_WARNING("Invalid primitive index");
    out << "nothing started: the index is not a number\n";
    in.clear();
    in.ignore(1);
    *pause = false;
    return QZV_OK;
  }
  if (index < 0 || static_cast<std::size_t>(index) >= count) {
    _QZV_WARNING("Invalid primitive index {:d}", index);
    out << "nothing started: no index " << index << " (0 to " << (count == 0 ? 0 : count - 1) << ")\n";
    in.clear();
    in.ignore(1);
    *pause = false;
    return QZV_OK;
  }
  // The rest of the index line is no command.
  in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  const auto i = static_cast<std::size_t>(index);
  const bool isPlan = i < plans.size();
  const std::string name = isPlan ? plans[i] : pts[i - plans.size()];
  const int barType = m_db->m_robotData.motion_bar.type;
  PtReply reply;
  if (isPlan && barType != 0 && barType != -1) {
    reply = pt->assignPlan(name, k_consoleReplyS);  // prepared here, off the cycle
    if (reply.st == QZV_OK) reply.message += "; the motion bar starts it";
  } else {
    reply = pt->request(PtRequest::StartPrimitive, name, k_consoleReplyS);
  }
  if (reply.st != QZV_OK) (void)_QZV_ERROR(QZV_FAULT, "cannot run [{:s}]: {:s}", name, reply.message);
  out << reply.message << '\n';
  return QZV_OK;
}

QzvSt CRobot::consoleReloadPlans(std::ostream& out) {
  CPtSystem* pt = m_db->m_ptSystem;
  const PtReply lent = pt->lendPlans(k_consoleReplyS);
  if (lent.st != QZV_OK) {
    out << "plans not reloaded: " << lent.message << '\n';
    return QZV_OK;
  }
  // The plans are ours until returned: the descriptions are read and the plans rebuilt here, off the cycle.
  QzvSt rt = m_db->loadPlans();
  if (rt == QZV_OK) rt = pt->reloadPlans();
  const std::size_t n = pt->planList().size();
  pt->returnPlans();
  if (rt != QZV_OK) {
    out << "plans not reloaded: a plan file was refused (see the log)\n";
  } else {
    out << "reloaded " << n << " plans; no plan is assigned\n";
  }
  return QZV_OK;
}

QzvSt CRobot::consoleToggleGrippers(std::ostream& out, int* count) {
  static const std::string kWidth = "width", kTargetWidth = "targetWidth";
  for (const QzvDeviceParams& tool : m_db->m_robotData.tools) {
    if (tool.m_toolType != k_robotiqGripper) continue;
    double maxWidth = 0.0, minWidth = 0.0, width = 0.0;
    QzvSt rt = tool.getConfigParams("maxWidth", &maxWidth);
    if (rt == QZV_OK) rt = tool.getConfigParams("minWidth", &minWidth);
    if (rt != QZV_OK) return _QZV_ERROR(rt);
    // The tool state and command are the cycle's: read and written on the control thread.
    bool found = false, read = false, open = false;
    auto toggle = [&] {
      auto dev = m_db->m_ioData.tool_states.m_devices.find(tool.m_toolName);
      const ParamBase* p = dev != m_db->m_ioData.tool_states.m_devices.end() ? dev->second.getParams(kWidth) : nullptr;
      found = p != nullptr;
      read = found && p->getData(&width) == QZV_OK;
      if (!read) return;
      open = std::abs(width - maxWidth) > k_gripperOpenTol;
      const double target = open ? maxWidth : minWidth;
      rt = m_db->m_ioData.tool_cmds.setData(tool.m_toolName, kTargetWidth, &target);
    };
    const PtReply ran = m_db->m_ptSystem->runOnCycle(toggle);
    if (ran.st != QZV_OK) {
      out << "the gripper " << tool.m_toolName << " is left as it is: " << ran.message << '\n';
      continue;
    }
    if (!found) return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", kWidth);
    if (!read) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", kWidth);
    if (rt != QZV_OK) return _QZV_ERROR(rt);
    _QZV_INFO(open ? "set gripper open" : "set gripper close");
    out << (open ? "opening the gripper " : "closing the gripper ") << tool.m_toolName << '\n';
    ++*count;
  }
  return QZV_OK;
}

QzvSt CRobot::consoleLoop(std::istream& in, std::ostream& out) {
  CQzvDatabase& db = *m_db;
  _QZV_INFO("console ready: please input command");
  while (db.isRunning()) {
    // The prompt is written to the terminal, not logged, so that it stays where the operator types.
    out << k_prompt << std::flush;
    std::string line;
    if (!std::getline(in, line)) {
      // End of input: nothing more will come (the console task's caller ends the program).
      out << '\n';
      return QZV_OK;
    }
    bool pause = true;
    CPtSystem* pt = db.m_ptSystem;
    if (line == "m") {
      QzvSt rt = consoleSelectPrimitive(in, out, &pause);
      if (rt != QZV_OK) return rt;
    } else if (line == "n") {
      listPlansAndPrimitives(*pt, out, false);
    } else if (line == "l") {
      out << "scheduler statistics follow in the log: time cost and latency in seconds (max, min, avg, cur), counts in cycles\n";
      Singleton<Scheduler>::instance()->printStatistics();
    } else if (line == "c") {
      if (m_robot != nullptr) {
        std::atomic_ref<bool> confirm(db.m_ioData.user_input.mode_switch_request);
        confirm.store(true);
        m_robot->setModeSwitchConfirmed();
        usleep(k_confirmPulseUs);
        confirm.store(false);
        out << "confirmed the operation mode\n";
      } else {
        out << "nothing confirmed: no robot interface\n";
      }
    } else if (line == "e") {
      if (m_robot != nullptr) {
        m_robot->setEStopConfirmed();
        out << "confirmed the emergency-stop release\n";
      } else {
        out << "nothing confirmed: no robot interface\n";
      }
    } else if (line == "r") {
      QzvSt rt = consoleReloadPlans(out);
      if (rt != QZV_OK) return rt;
    } else if (line == "q") {
      const bool was = db.isMapQueryEnabled();
      db.setMapQueryEnabled(!was);
      _QZV_INFO(was ? "Disable map query!" : "Enable map query!");
      out << (was ? "map queries disabled\n" : "map queries enabled\n");
    } else if (line == "t") {
      const PtReply reply = pt->request(PtRequest::StopAndQueueStop, {}, k_consoleReplyS);
      if (reply.st != QZV_OK) (void)_QZV_ERROR(QZV_FAULT, "cannot queue [{:s}]: {:s}", k_stopPt, reply.message);
      out << reply.message << '\n';
    } else if (line == "p") {
      const bool paused = !db.isPaused();
      db.setPaused(paused);
      out << (paused ? "control cycle paused (p resumes it)\n" : "control cycle resumed\n");
    } else if (line == "g") {
      int grippers = 0;
      QzvSt rt = consoleToggleGrippers(out, &grippers);
      if (rt != QZV_OK) return rt;
      if (grippers == 0) out << "no gripper to open or close\n";
    } else if (line.empty()) {
      out << "nothing done (empty line); an unknown command lists the commands\n";
      pause = false;
    } else {
      out << "unknown command [" << line << "]\n";
      printCommands(out);
      pause = false;
    }
    if (pause) usleep(k_commandPauseUs);
  }
  return QZV_OK;
}

}  // namespace qzv
