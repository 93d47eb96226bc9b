#pragma once
// The SQLite history database. Writes are task-pool jobs (the caller never
// waits on the disk); queries run on the caller's thread.
//
// Each key owns the table "<key>" (id INTEGER PRIMARY KEY, time TIMESTAMP WITH
// LOCAL TIME ZONE, value TEXT); keys are quoted as SQL identifiers, so they may
// hold blanks and quotes. Queries run on a fresh read-only connection whose
// authorizer lets a statement read the key's table and nothing else, and stop
// at a row limit.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DBInterface.h"

namespace SQLite {
class Database;
}

namespace qzv {

class TaskPool;

// `key` as an SQL identifier: in double quotes, inner double quotes doubled.
std::string _QuoteSqlIdentifier(std::string const& key);

class SqlDB : public DBInterface {
public:
  static constexpr std::size_t k_defaultQueryRowLimit = 100000;
  // How long a connection waits for a lock held by another connection.
  static constexpr int k_busyTimeoutMs = 5000;

  static std::shared_ptr<DBInterface> createDb(std::string const& path, TaskPool& pool);

  // Opens (or creates) the database file; a file that cannot be opened ends the process.
  SqlDB(std::string const& path, TaskPool& pool);
  ~SqlDB() override;
  SqlDB(SqlDB const&) = delete;
  SqlDB& operator=(SqlDB const&) = delete;

  [[nodiscard]] QzvSt init() override { return QZV_OK; }
  [[nodiscard]] QzvSt createTable(std::string const& key) override;
  [[nodiscard]] QzvSt dropTable(std::string const& key) override;
  [[nodiscard]] QzvSt addValue(std::string const& key, std::string const& value) override;
  [[nodiscard]] QzvSt query(std::string const& key, std::vector<DatabaseValue>* results) const override;
  [[nodiscard]] QzvSt query(std::string const& key, std::string const& start, std::string const& end,
              std::vector<DatabaseValue>* results) const override;
  [[nodiscard]] QzvSt query(std::string const& key, std::string const& condition, std::vector<DatabaseValue>* results) const override;
  [[nodiscard]] QzvSt query(std::string const& key, std::string const& condition, std::vector<DatabaseValue>* results,
                            std::string* why) const override;
  [[nodiscard]] QzvSt update(std::string const& key, std::string const& value) override { return QZV_OK; }

  std::string const& path() const { return m_path; }
  // Queued inserts that have not finished yet, and inserts that failed so far.
  std::int64_t pendingInserts() const;
  std::int64_t failedInserts() const;
  // Largest number of rows a query delivers; further rows are left out with a warning.
  void setQueryRowLimit(std::size_t rows) { m_rowLimit.store(rows); }
  std::size_t queryRowLimit() const { return m_rowLimit.load(); }

  // The connection and what queued inserts need; shared with the insert jobs,
  // so an insert still queued never outlives what it writes to.
  struct Core;

private:
  QzvSt runQuery(char const* function, std::string const& key, std::string const& sql,
                 std::vector<std::string> const& params, std::vector<DatabaseValue>* results,
                 std::string* reason = nullptr) const;
  bool tableKnown(std::string const& key) const;

  std::string m_path;
  std::shared_ptr<Core> m_core;
  TaskPool& m_pool;
  std::atomic<std::size_t> m_rowLimit{k_defaultQueryRowLimit};
};

}  // namespace qzv
