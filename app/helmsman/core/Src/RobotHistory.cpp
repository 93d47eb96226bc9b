/*
 * Records brake, torque sensor and CAT0 events in a Sqlite history. init opens the database,
 * creates the tables and then subscribes to the event queue. An arriving event is executed first,
 * and only if that succeeds does its name go to the matching log method, which writes the row. The
 * table names and aliases built at the start serve the brake log and the lookup by alias.
 */
#include "RobotHistory.h"

#include <chrono>
#include <ctime>

#include "CQzvDatabase.h"
#include "DBFactory.h"
#include "LogTorqueSensor.h"
#include "QzvEventQueue.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "RobotEvents.h"
#include "ZarnikBotMiddleware1.h"

namespace qzv {

namespace {

std::string isoLocalTime() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // localtime_r fills the caller's tm, not a shared static one, so threads cannot overwrite each
  // other's result. The text is local time without a zone offset, such as 2024-01-31T08:05:09.
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Copies the coefficients, so the result stays valid after the source vector changes or goes away.
std::vector<double> toVec(const Eigen::VectorXd& v) { return std::vector<double>(v.data(), v.data() + v.size()); }

}  // namespace

QzvSt RobotHistory::init(TaskPool& pool, const CQzvDatabase* database, const std::string& file,
                         QzvEventQueue* queue) {
  // The pointer is kept and read again whenever a torque sensor event is logged, so the database
  // must outlive this object's listeners.
  if (database == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input param");
  m_database = database;
  m_historyDb = DBFactory::create("Sqlite", file, pool);
  if (!m_historyDb) return QZV_FAULT;
  // The tables come before the listeners, so the first event already finds its table.
  QzvSt rt = createTables();
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  rt = addEventListener(queue != nullptr ? *queue : *Singleton<QzvEventQueue>::instance());
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  return QZV_OK;
}

QzvSt RobotHistory::createTables() {
  if (!m_historyDb) return _QZV_ERROR(QZV_FAULT, "Database is invalid");
  int index = 0;
  for (const QzvRobotLinkParams& link : m_database->m_robotData.links) {
    // Links without a joint have no brake table and use up no alias number. The number follows the
    // order in the list, not jointIndex: a fixed base followed by joints J1 and J2 gives "BRAKE
    // A1" for "BRAKE J1" and "BRAKE A2" for "BRAKE J2".
    if (link.jointIndex < 0) continue;
    const std::string table = "BRAKE " + link.jointName;
    QzvSt rt = m_historyDb->createTable(table);
    if (rt != QZV_OK) return _QZV_ERROR(rt);
    m_brakeTables.push_back(table);
    m_tableAliases.emplace("BRAKE A" + std::to_string(++index), table);
    // Each table is also its own alias, so a lookup accepts either form. emplace keeps an existing
    // entry, so the first mapping of a name wins.
    m_tableAliases.emplace(table, table);
  }
  for (const char* table : {"TorqueSensor", "CAT0"}) {
    QzvSt rt = m_historyDb->createTable(table);
    if (rt != QZV_OK) return _QZV_ERROR(rt);
    m_tableAliases.emplace(table, table);
  }
  return QZV_OK;
}

std::string RobotHistory::findTableByAlias(const std::string& alias) const {
  auto it = m_tableAliases.find(alias);
  // An unknown alias gives an empty string, not an error, so the caller has to test for it.
  return it == m_tableAliases.end() ? std::string() : it->second;
}

QzvSt RobotHistory::addEventListener(QzvEventQueue& queue) {
  // Ties an event id to its log text and to the member function that stores it. A new kind of
  // event needs a row in the array below and a table made in createTables.
  struct Listener {
    const char* id;
    const char* message;
    QzvSt (RobotHistory::*record)(const std::string&);
  };
  const Listener listeners[] = {
      {k_eventIdLogBrakeState, "[History]log brake state: {:s}", &RobotHistory::logBrakeState},
      {k_eventIdLogTorqueSensor, "[History]log torque offset: {:s}", &RobotHistory::logTorqueSensor},
      {k_eventIdLogCAT0, "[History]log CAT0: {:s}", &RobotHistory::logCAT0},
  };
  for (const Listener& l : listeners) {
    // l is captured by value because the array ends with this function while the lambda lives on
    // in the queue.
    QzvSt rt = queue.addListener(l.id, [this, l](const std::shared_ptr<QzvEvent>& event) -> QzvSt {
      if (!event) return _QZV_ERROR(QZV_FAULT, "no event");
      _QZV_INFO(l.message, event->name());
      // Must succeed before anything is recorded, so a failed event leaves no row in the history.
      QzvSt st = event->execute();
      if (st != QZV_OK) return _QZV_ERROR(st, "event [{:s}] failed", event->name());
      st = (this->*l.record)(event->name());
      if (st != QZV_OK) return _QZV_ERROR(st);
      return QZV_OK;
    });
    if (rt != QZV_OK) return _QZV_ERROR(rt, "cannot listen to {:s}", l.id);
  }
  return QZV_OK;
}

QzvSt RobotHistory::logBrakeState(const std::string& text) {
  if (!m_historyDb) return QZV_OK;
  // One event writes the same text to every joint's table. The first failure ends the loop, and
  // rows already added stay.
  for (const std::string& table : m_brakeTables) {
    QzvSt rt = m_historyDb->addValue(table, text);
    if (rt != QZV_OK) return _QZV_ERROR(rt, "cannot record [{:s}] in [{:s}]", text, table);
  }
  return QZV_OK;
}

QzvSt RobotHistory::logTorqueSensor(const std::string& text) {
  if (!m_historyDb) return QZV_OK;
  TorqueSensorHistoryData data;
  data.desc = text;
  data.time = isoLocalTime();
  // A consistent copy of the cycle's records, never a half-written one.
  m_database->m_stateSnapshot.readWith([&data](const RobotStateSnapshot& s) {
    data.sensor = toVec(s.sensor.joint_torques);
    data.cmd = toVec(s.actuator.joint_torque_cmd);
    data.gravityCmd = toVec(s.actuator.torque_part_1);
    data.jntPos = toVec(s.sensor.joint_positions);
  });
  const std::string flange(SpecialLinkName[2]);
  // Only the first tool on this link is recorded. With none there, the record is still written,
  // with its tool fields left as they were initialised.
  for (const QzvDeviceParams& tool : m_database->m_robotData.tools) {
    if (tool.m_linkName != flange) continue;
    data.toolName = tool.m_toolName;
    data.toolMass = tool.m_mass;
    const Eigen::Matrix3d& I = tool.m_inertia;
    // An inertia matrix is symmetric, so six values are enough: the upper triangle row by row, xx,
    // xy, xz, yy, yz, zz. A reader of the stored record must use the same order.
    data.toolIneria = {I(0, 0), I(0, 1), I(0, 2), I(1, 1), I(1, 2), I(2, 2)};
    data.toolCom = {tool.m_centerOfMass.x(), tool.m_centerOfMass.y(), tool.m_centerOfMass.z()};
    break;
  }
  std::string json;
  QzvSt rt = _HistoryDataToJsonStr(data, &json);
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  rt = m_historyDb->addValue("TorqueSensor", json);
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  return QZV_OK;
}

QzvSt RobotHistory::logCAT0(const std::string& text) {
  if (!m_historyDb) return QZV_OK;
  // Stores the bare event name, unlike the torque sensor row, which holds a JSON record.
  QzvSt rt = m_historyDb->addValue("CAT0", text);
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  return QZV_OK;
}

}  // namespace qzv
