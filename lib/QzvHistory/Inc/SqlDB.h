#pragma once
// The SQLite history database. Writes are task-pool jobs (the caller never
// waits on the disk); queries run on the caller's thread.
//
// Each key owns the table "<key>" (id INTEGER PRIMARY KEY, time TIMESTAMP WITH
// LOCAL TIME ZONE, value TEXT); keys are quoted as SQL identifiers, so they may
// hold blanks and quotes. The file is in WAL mode, so a query never holds up an
// insert. Queries run on a fresh read-only connection whose authorizer lets a
// statement read the key's table with a short list of functions and nothing
// else, and each query is bounded:
//  - in time: it ends at its time bound, at the caller's deadline, or when the
//    caller gives up: a watchdog thread interrupts the connection at the first,
//    so the query ends within one step of it, whatever it does;
//  - in size: its statement text, each value it makes and the reply it builds
//    (rows and bytes counted while stepping) have bounds, and so has the
//    memory SQLite takes for it, its sorts and temporary tables included (they
//    are kept in memory, never in a file); a query that would pass one ends with
//    the reason;
//  - in rows: further rows past the row limit are left out with a warning.
#include <atomic>
#include <chrono>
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
  // How long a query may run, unless its caller's deadline comes first.
  static constexpr std::chrono::milliseconds k_defaultQueryTimeBound{2000};
  // Largest reply of a query: the rows' texts and what each costs in a reply. A
  // gRPC client takes 4 MiB by default; 4 KiB of it are left for the status.
  static constexpr std::size_t k_queryReplyBytes = (4u << 20) - (4u << 10);
  static constexpr std::size_t k_queryRowOverheadBytes = 16;
  // Largest value (text or blob) a query may make or read, and longest statement.
  static constexpr int k_queryValueBytes = 1 << 20;
  static constexpr int k_querySqlBytes = 64 << 10;
  // Longest LIKE or GLOB pattern.
  static constexpr int k_queryPatternBytes = 100;
  // SQLite's heap that one query may use, its preparation and connection included.
  static constexpr std::int64_t k_queryHeapBytes = std::int64_t{16} << 20;
  // How often a running query's watchdog asks whether its caller gave up.
  static constexpr std::chrono::milliseconds k_queryWatchPoll{20};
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
  [[nodiscard]] QzvSt query(std::string const& key, std::string const& condition, std::vector<DatabaseValue>* results,
                            std::string* why, QueryCaller const& caller) const override;
  [[nodiscard]] QzvSt query(std::string const& key, std::string const& start, std::string const& end,
                            std::vector<DatabaseValue>* results, std::string* why,
                            QueryCaller const& caller) const override;
  [[nodiscard]] QzvSt update(std::string const& key, std::string const& value) override { return QZV_OK; }

  std::string const& path() const { return m_path; }
  // Queued inserts that have not finished yet, and inserts that failed so far.
  std::int64_t pendingInserts() const;
  std::int64_t failedInserts() const;
  // Largest number of rows a query delivers; further rows are left out with a warning.
  void setQueryRowLimit(std::size_t rows) { m_rowLimit.store(rows); }
  std::size_t queryRowLimit() const { return m_rowLimit.load(); }
  // How long a query may run (k_defaultQueryTimeBound unless set).
  void setQueryTimeBound(std::chrono::milliseconds bound) { m_timeBoundMs.store(bound.count()); }
  std::chrono::milliseconds queryTimeBound() const { return std::chrono::milliseconds(m_timeBoundMs.load()); }

  // The connection and what queued inserts need; shared with the insert jobs,
  // so an insert still queued never outlives what it writes to.
  struct Core;

private:
  QzvSt runQuery(char const* function, std::string const& key, std::string const& sql,
                 std::vector<std::string> const& params, std::vector<DatabaseValue>* results,
                 std::string* reason, QueryCaller const& caller) const;
  bool tableKnown(std::string const& key) const;

  std::string m_path;
  std::shared_ptr<Core> m_core;
  TaskPool& m_pool;
  std::atomic<std::chrono::milliseconds::rep> m_timeBoundMs{k_defaultQueryTimeBound.count()};
  std::atomic<std::size_t> m_rowLimit{k_defaultQueryRowLimit};
};

}  // namespace qzv
