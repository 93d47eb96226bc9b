#pragma once
// Persistent record of safety-relevant events of the arm in the history
// database: brake releases and engagements (one table per joint), CAT_0 stops
// and torque-sensor snapshots. Listens on the event queue; each row is
// written by a task-pool job of the history database.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DBInterface.h"
#include "QzvStatus.h"

namespace qzv {

class CQzvDatabase;
class QzvEventQueue;
class TaskPool;

class RobotHistory {
public:
  static constexpr char k_dbFile[] = "./QzvHistory.db";

  RobotHistory() = default;

  /// Opens the database file (k_dbFile unless given), creates the tables and
  /// registers the listeners on the queue (the process event queue unless given).
  [[nodiscard]] QzvSt init(TaskPool& pool, const CQzvDatabase* database, const std::string& file = k_dbFile,
                           QzvEventQueue* queue = nullptr);
  /// The table registered for the alias, or an empty text.
  std::string findTableByAlias(const std::string& alias) const;

  [[nodiscard]] QzvSt logBrakeState(const std::string& text);
  [[nodiscard]] QzvSt logTorqueSensor(const std::string& text);
  [[nodiscard]] QzvSt logCAT0(const std::string& text);

  const std::vector<std::string>& brakeTables() const { return m_brakeTables; }
  const std::shared_ptr<DBInterface>& historyDb() const { return m_historyDb; }

private:
  [[nodiscard]] QzvSt createTables();
  [[nodiscard]] QzvSt addEventListener(QzvEventQueue& queue);

  std::vector<std::string> m_brakeTables;
  std::map<std::string, std::string> m_tableAliases;
  const CQzvDatabase* m_database = nullptr;
  std::shared_ptr<DBInterface> m_historyDb;
};

}  // namespace qzv
