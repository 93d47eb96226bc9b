#include "SqlDB.h"

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <cctype>
#include <cstring>
#include <utility>

#include "QzvTaskPool.h"

namespace qzv {

struct SqlDB::Core {
  explicit Core(std::string const& path)
      : db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, SqlDB::k_busyTimeoutMs) {}
  SQLite::Database db;
  std::atomic<std::int64_t> pending{0};
  std::atomic<std::int64_t> failed{0};
  mutable std::mutex tablesMutex;
  std::set<std::string> tables;  // tables of this file, as far as this object knows
};

namespace {
// What an insert job holds of its database: the insert stops being pending when the job
// goes, and counts as failed when it never ran (refused, or dropped by the pool).
template <class Core>
struct InsertHold {
  explicit InsertHold(std::shared_ptr<Core> c) : core(std::move(c)) {}
  InsertHold(InsertHold&& o) noexcept : core(std::move(o.core)), ran(o.ran) {}
  InsertHold(InsertHold const& o) = delete;
  InsertHold& operator=(InsertHold const&) = delete;
  InsertHold& operator=(InsertHold&&) = delete;
  ~InsertHold() {
    if (!core) return;
    if (!ran) core->failed.fetch_add(1);
    core->pending.fetch_sub(1);
  }
  std::shared_ptr<Core> core;
  bool ran = false;
};
}  // namespace

std::string _QuoteSqlIdentifier(std::string const& key) {
  std::string out;
  out.reserve(key.size() + 2);
  out.push_back('"');
  for (char c : key) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

namespace {

constexpr char k_tableColumns[] = "(id INTEGER PRIMARY KEY, time TIMESTAMP WITH LOCAL TIME ZONE, value TEXT)";

// A key must be a usable identifier: no NUL byte (the SQL text would end there).
bool validKey(std::string const& key) { return !key.empty() && key.find('\0') == std::string::npos; }

bool isDateOnly(std::string const& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Authorizer of the query connection: a SELECT that reads the named table and
// calls functions; everything else (other tables, writes, pragmas, attach,
// recursive queries, extension loading) is denied.
int queryAuthorizer(void* user, int action, char const* arg1, char const* arg2, char const*, char const*) {
  auto const* table = static_cast<std::string const*>(user);
  switch (action) {
    case SQLITE_SELECT:
      return SQLITE_OK;
    case SQLITE_READ:
      return (arg1 != nullptr && *table == arg1) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
      return (arg2 != nullptr && std::strcmp(arg2, "load_extension") == 0) ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

// False when the SQL text holds more than one statement.
bool singleStatement(sqlite3* db, std::string const& sql, std::string* why) {
  sqlite3_stmt* stmt = nullptr;
  char const* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) {
    *why = sqlite3_errmsg(db);
    return false;
  }
  char const* end = sql.c_str() + sql.size();
  while (tail != nullptr && tail < end) {
    stmt = nullptr;
    char const* next = nullptr;
    rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &stmt, &next);
    bool const another = stmt != nullptr || rc != SQLITE_OK;
    sqlite3_finalize(stmt);
    if (another) {
      *why = "the condition holds a second statement";
      return false;
    }
    if (next == tail) break;
    tail = next;
  }
  return true;
}

}  // namespace

std::shared_ptr<DBInterface> SqlDB::createDb(std::string const& path, TaskPool& pool) {
  return std::make_shared<SqlDB>(path, pool);
}

SqlDB::SqlDB(std::string const& path, TaskPool& pool) : m_path(path), m_pool(pool) {
  try {
    m_core = std::make_shared<Core>(path);
    SQLite::Statement names(m_core->db, "SELECT name FROM sqlite_master WHERE type='table'");
    while (names.executeStep()) m_core->tables.insert(names.getColumn(0).getString());
  } catch (std::exception const& e) {
    // Reported, then the assertion below ends the process.
    (void)_QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "[SqlDB]failed to open database {}: {}", path,
                           e.what());
    _QzvAssertHandler("false", __FILE__, __func__, __LINE__);
  }
}

SqlDB::~SqlDB() = default;

std::int64_t SqlDB::pendingInserts() const { return m_core->pending.load(); }
std::int64_t SqlDB::failedInserts() const { return m_core->failed.load(); }

bool SqlDB::tableKnown(std::string const& key) const {
  std::lock_guard<std::mutex> lk(m_core->tablesMutex);
  return m_core->tables.count(key) != 0;
}

QzvSt SqlDB::createTable(std::string const& key) {
  if (!validKey(key)) return _QZV_ERROR(QZV_FAULT, "[SqlDB]failed to create {}: not a usable key", key);
  std::string const sql = "CREATE TABLE if not exists " + _QuoteSqlIdentifier(key) + " " + k_tableColumns;
  try {
    m_core->db.exec(sql);
  } catch (std::exception const& e) {
    return _QZV_ERROR(QZV_FAULT, "[SqlDB]failed to create {}: {}", key, e.what());
  }
  std::lock_guard<std::mutex> lk(m_core->tablesMutex);
  m_core->tables.insert(key);
  return QZV_OK;
}

QzvSt SqlDB::dropTable(std::string const& key) {
  if (!validKey(key)) return _QZV_ERROR(QZV_FAULT, "[SqlDB]failed to delete key {}: not a usable key", key);
  std::string const sql = "DROP TABLE IF EXISTS " + _QuoteSqlIdentifier(key);
  try {
    m_core->db.exec(sql);
  } catch (std::exception const& e) {
    return _QZV_ERROR(QZV_FAULT, "[SqlDB]failed to delete key {}: {}", key, e.what());
  }
  std::lock_guard<std::mutex> lk(m_core->tablesMutex);
  m_core->tables.erase(key);
  return QZV_OK;
}

QzvSt SqlDB::addValue(std::string const& key, std::string const& value) {
  std::string sql = "INSERT INTO " + _QuoteSqlIdentifier(key) + " VALUES (NULL, datetime('now', 'localtime'), ?)";
  if (!validKey(key) || !tableKnown(key)) {
    m_core->failed.fetch_add(1);
    return _QZV_ERROR(QZV_FAULT, "[SqlDB]failed to insert [{}] to [{}] with SQL [{}]: the key has no table", value,
                      key, sql);
  }
  // The insert is pending from here until its job goes, run or dropped by the pool
  // (then it counts as failed): the job's closure holds the count.
  m_core->pending.fetch_add(1);
  auto job = [hold = InsertHold<Core>(m_core), key, value, sql = std::move(sql)]() mutable -> QzvSt {
    Core& core = *hold.core;
    hold.ran = true;
    try {
      SQLite::Statement insert(core.db, sql);
      insert.bind(1, value);
      insert.exec();
    } catch (std::exception const& e) {
      core.failed.fetch_add(1);
      return _QZV_ERROR(QZV_FAULT, "[SqlDB]failed to insert [{}] to [{}] with SQL [{}]: {}", value, key, sql, e.what());
    }
    return QZV_OK;
  };
  QzvSt const st = m_pool.enqueueJob(std::move(job), "HistorySetKey", 1);
  if (st != QZV_OK) return _QZV_ERROR(st, "[SqlDB]failed to queue the insert to [{}]", key);  // counted as failed
  return QZV_OK;
}

QzvSt SqlDB::query(std::string const& key, std::vector<DatabaseValue>* results) const {
  return query(key, std::string(), results);
}

QzvSt SqlDB::query(std::string const& key, std::string const& start, std::string const& end,
                   std::vector<DatabaseValue>* results) const {
  // Times are compared as text; a date alone as the upper bound means the end of that day.
  std::string const upper = isDateOnly(end) ? end + " 23:59:59" : end;
  std::string const clause = "WHERE time BETWEEN ? AND ?";
  _QZV_INFO("[query] {}, {} [{}, {}]", key, clause, start, upper);
  return runQuery(__func__, key, "SELECT * FROM " + _QuoteSqlIdentifier(key) + " " + clause, {start, upper}, results);
}

QzvSt SqlDB::query(std::string const& key, std::string const& condition, std::vector<DatabaseValue>* results) const {
  return query(key, condition, results, nullptr);
}

QzvSt SqlDB::query(std::string const& key, std::string const& condition, std::vector<DatabaseValue>* results,
                   std::string* why) const {
  _QZV_INFO("[query] {}, {}", key, condition);
  std::string sql = "SELECT * FROM " + _QuoteSqlIdentifier(key);
  if (!condition.empty()) sql += " " + condition;
  return runQuery(__func__, key, sql, {}, results, why);
}

QzvSt SqlDB::runQuery(char const* function, std::string const& key, std::string const& sql,
                      std::vector<std::string> const& params, std::vector<DatabaseValue>* results,
                      std::string* reason) const {
  _QZV_INFO("queryCmd: {}", sql);
  auto because = [reason](std::string text) {
    if (reason != nullptr) *reason = std::move(text);
  };
  if (results == nullptr) {
    because("no place for the results");
    return _QZV_ERROR(QZV_FAULT, "invalid input params");
  }
  if (!validKey(key)) {
    because(fmt::format("[{}] is not a usable table name", key));
    return _QZV_ERROR(QZV_FAULT, "[SqlDB]failed to get result from [{}] with [{}]", key, sql);
  }
  std::size_t const limit = m_rowLimit.load();
  try {
    SQLite::Database ro(m_path, SQLite::OPEN_READONLY, k_busyTimeoutMs);
    sqlite3_set_authorizer(ro.getHandle(), &queryAuthorizer, const_cast<std::string*>(&key));
    std::string why;
    if (!singleStatement(ro.getHandle(), sql, &why)) {
      because(why);
      return _QZV_ERROR(QZV_FAULT, "[SqlDB]failed to get result from [{}] with [{}]: {}", key, sql, why);
    }
    SQLite::Statement stmt(ro, sql);
    results->clear();
    for (std::size_t i = 0; i < params.size(); ++i) stmt.bind(static_cast<int>(i + 1), params[i]);
    while (stmt.executeStep()) {
      if (results->size() >= limit) {
        _QZV_WARNING("[SqlDB]query of [{}] stopped at the row limit of {} rows", key, limit);
        break;
      }
      results->push_back(DatabaseValue{stmt.getColumn(1).getString(), stmt.getColumn(2).getString()});
    }
  } catch (std::exception const& e) {
    because(e.what());
    return _QzvErrorHandler(QZV_FAULT, __FILE__, function, __LINE__, QZV_FAULT,
                            "[SqlDB]failed to get result from [{}] with [{}]: {}", key, sql, e.what());
  }
  return QZV_OK;
}

}  // namespace qzv
