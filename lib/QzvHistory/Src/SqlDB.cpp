#include "SqlDB.h"

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <functional>
#include <cstring>
#include <utility>

#include "QzvTaskPool.h"
#include "SqlHeapBudget.h"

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

// Functions a history query may call: comparisons, text tests, numbers, times and
// the plain aggregates, each making at most a value as long as its input, in time
// linear in it (LIKE and GLOB with a short pattern). Left out are those that make
// large values from small input (zeroblob, randomblob, printf, replace, hex,
// group_concat, ...), those whose one step may compare every character of one
// long text with every one of another (instr, trim with its characters), the JSON
// and window functions, and everything else no history clause needs.
constexpr char const* k_queryFunctions[] = {
    "abs",   "avg",    "coalesce", "count", "date",  "datetime", "glob",     "ifnull",    "iif",
    "julianday", "length", "like", "lower", "max",   "min",      "nullif",   "round",     "strftime",
    "substr", "substring", "sum",  "time",  "total", "typeof",   "unixepoch", "upper"};

bool queryFunctionAllowed(char const* name) {
  if (name == nullptr) return false;
  for (char const* f : k_queryFunctions) {
    if (std::strcmp(f, name) == 0) return true;
  }
  return false;
}

// What the authorizer of a query connection knows: the one table it may read,
// and the first function it refused (for the reason).
struct QueryGate {
  std::string const* table;
  std::string refusedFunction;
};

// Authorizer of the query connection: a SELECT that reads the named table and
// calls the listed functions; everything else (other tables, writes, pragmas,
// attach, recursive queries, other functions) is denied.
int queryAuthorizer(void* user, int action, char const* arg1, char const* arg2, char const*, char const*) {
  auto* gate = static_cast<QueryGate*>(user);
  switch (action) {
    case SQLITE_SELECT:
      return SQLITE_OK;
    case SQLITE_READ:
      return (arg1 != nullptr && *gate->table == arg1) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
      if (queryFunctionAllowed(arg2)) return SQLITE_OK;
      if (gate->refusedFunction.empty() && arg2 != nullptr) gate->refusedFunction = arg2;
      return SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

// Ends a running query from outside its statement: a thread of its own waits for
// the first of the query's ends (its time bound, the caller's deadline, the caller
// giving up, asked every k_queryWatchPoll) and interrupts the connection there.
// SQLite looks at the interrupt between the statement's steps, so a query ends
// within one step of its bound however few steps it makes, and the bound holds
// while the statement is prepared too. The interrupt is repeated until the query
// has ended: one that comes between two statements of the query is not lost.
class QueryWatchdog {
public:
  enum class End { None, TimeBound, Deadline, GaveUp };

  QueryWatchdog(std::chrono::steady_clock::time_point timeBound, std::chrono::steady_clock::time_point deadline,
                std::function<bool()> const* gaveUp)
      : m_timeBound(timeBound), m_deadline(deadline), m_gaveUp(gaveUp) {}
  QueryWatchdog(QueryWatchdog const&) = delete;
  QueryWatchdog& operator=(QueryWatchdog const&) = delete;
  ~QueryWatchdog() { stop(); }

  // Watches the connection until stop(); it must stay open until then.
  void watch(sqlite3* connection) {
    m_connection = connection;
    m_thread = std::thread([this] { run(); });
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_stopped = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  End end() const { return m_end.load(); }

private:
  void run() {
    std::unique_lock<std::mutex> lk(m_mutex);
    while (!m_stopped) {
      auto const now = std::chrono::steady_clock::now();
      if (m_end.load() == End::None) {
        if (now >= m_timeBound) m_end = End::TimeBound;
        else if (now >= m_deadline) m_end = End::Deadline;
        else if (m_gaveUp != nullptr && *m_gaveUp && (*m_gaveUp)()) m_end = End::GaveUp;
      }
      if (m_end.load() != End::None) sqlite3_interrupt(m_connection);
      auto next = now + SqlDB::k_queryWatchPoll;
      if (m_end.load() == End::None) next = std::min({next, m_timeBound, m_deadline});
      m_wake.wait_until(lk, next, [this] { return m_stopped; });
    }
  }

  std::chrono::steady_clock::time_point const m_timeBound;
  std::chrono::steady_clock::time_point const m_deadline;
  std::function<bool()> const* const m_gaveUp;
  sqlite3* m_connection = nullptr;
  std::atomic<End> m_end{End::None};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopped = false;
  std::thread m_thread;
};

std::string mib(std::int64_t bytes) { return fmt::format("{} MiB", bytes >> 20); }

std::string allowedFunctions() {
  std::string out;
  for (char const* f : k_queryFunctions) out += (out.empty() ? "" : ", ") + std::string(f);
  return out;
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
    // Readers of a WAL file never hold up a writer (nor a writer them): a query that
    // runs to its bound delays no insert.
    std::string const mode = m_core->db.execAndGet("PRAGMA journal_mode=WAL").getString();
    if (!SqlHeapBudget::installed()) {
      _QZV_WARNING("[SqlDB]SQLite was started before the history: a query's memory is not bounded");
    }
    if (mode != "wal") _QZV_WARNING("[SqlDB]{} stays in journal mode {}: a query may delay inserts", path, mode);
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
      // The file itself holds the row (as far as no query still reads an older
      // state), also for a copy of the file alone while the program runs on.
      (void)sqlite3_wal_checkpoint_v2(core.db.getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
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
  return query(key, start, end, results, nullptr, QueryCaller{});
}

QzvSt SqlDB::query(std::string const& key, std::string const& start, std::string const& end,
                   std::vector<DatabaseValue>* results, std::string* why, QueryCaller const& caller) const {
  // Times are compared as text; a date alone as the upper bound means the end of that day.
  std::string const upper = isDateOnly(end) ? end + " 23:59:59" : end;
  std::string const clause = "WHERE time BETWEEN ? AND ?";
  _QZV_INFO("[query] {}, {} [{}, {}]", key, clause, start, upper);
  return runQuery(__func__, key, "SELECT * FROM " + _QuoteSqlIdentifier(key) + " " + clause, {start, upper}, results,
                  why, caller);
}

QzvSt SqlDB::query(std::string const& key, std::string const& condition, std::vector<DatabaseValue>* results) const {
  return query(key, condition, results, nullptr, QueryCaller{});
}

QzvSt SqlDB::query(std::string const& key, std::string const& condition, std::vector<DatabaseValue>* results,
                   std::string* why) const {
  return query(key, condition, results, why, QueryCaller{});
}

QzvSt SqlDB::query(std::string const& key, std::string const& condition, std::vector<DatabaseValue>* results,
                   std::string* why, QueryCaller const& caller) const {
  _QZV_INFO("[query] {}, {}", key, condition);
  std::string sql = "SELECT * FROM " + _QuoteSqlIdentifier(key);
  if (!condition.empty()) sql += " " + condition;
  return runQuery(__func__, key, sql, {}, results, why, caller);
}

QzvSt SqlDB::runQuery(char const* function, std::string const& key, std::string const& sql,
                      std::vector<std::string> const& params, std::vector<DatabaseValue>* results,
                      std::string* reason, QueryCaller const& caller) const {
  // The statement is logged up to a length: a long one is refused below anyway.
  constexpr std::size_t k_logged = 1024;
  _QZV_INFO("queryCmd: {}{}", sql.substr(0, k_logged), sql.size() > k_logged ? " ..." : "");
  auto because = [reason](std::string text) {
    if (reason != nullptr) *reason = std::move(text);
  };
  auto fail = [&](std::string const& why) {
    because(why);
    return _QzvErrorHandler(QZV_FAULT, __FILE__, function, __LINE__, QZV_FAULT,
                            "[SqlDB]failed to get result from [{}] with [{}]: {}", key, sql.substr(0, k_logged), why);
  };
  if (results == nullptr) {
    because("no place for the results");
    return _QZV_ERROR(QZV_FAULT, "invalid input params");
  }
  if (!validKey(key)) return fail(fmt::format("[{}] is not a usable table name", key));
  // Parsing runs before any step can be watched, and its memory grows with the text.
  if (sql.size() > static_cast<std::size_t>(k_querySqlBytes)) {
    return fail(fmt::format("the statement is longer than {} bytes", k_querySqlBytes));
  }
  std::size_t const limit = m_rowLimit.load();
  auto const started = std::chrono::steady_clock::now();
  QueryWatchdog watchdog(started + queryTimeBound(), caller.deadline, &caller.gaveUp);
  QueryGate gate{&key, {}};
  std::size_t bytes = 0;
  // Outlives the connection: its opening and closing count too.
  SqlHeapBudget const heap(k_queryHeapBytes);
  // Why the query ended early, from the first cause that ended it.
  auto ended = [&]() -> std::string {
    double const ranS = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    switch (watchdog.end()) {
      case QueryWatchdog::End::TimeBound:
        return fmt::format("the query ran for {:.1f} s, its bound: narrow it (a time range, a LIMIT)", ranS);
      case QueryWatchdog::End::Deadline: return fmt::format("the caller's deadline passed after {:.1f} s", ranS);
      case QueryWatchdog::End::GaveUp: return fmt::format("the caller gave up after {:.1f} s", ranS);
      case QueryWatchdog::End::None: break;
    }
    if (heap.refused()) return fmt::format("the query needs more than {} of memory", mib(k_queryHeapBytes));
    return std::string();
  };
  auto refusedFunction = [&]() -> std::string {
    if (gate.refusedFunction.empty()) return std::string();
    return fmt::format("the function {} is not allowed in a history query (allowed: {})", gate.refusedFunction,
                       allowedFunctions());
  };
  try {
    SQLite::Database ro(m_path, SQLite::OPEN_READONLY, k_busyTimeoutMs);
    sqlite3* const h = ro.getHandle();
    // A sort or a temporary table of the query is kept in SQLite's heap, inside the
    // query's memory bound, never in a temporary file.
    ro.exec("PRAGMA temp_store=MEMORY");
    sqlite3_set_authorizer(h, &queryAuthorizer, &gate);
    sqlite3_limit(h, SQLITE_LIMIT_LENGTH, k_queryValueBytes);
    // One comparison is one step, which no interrupt ends: a long pattern against a
    // long value would take seconds.
    sqlite3_limit(h, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, k_queryPatternBytes);
    // Stopped (its thread joined) before the connection closes.
    struct StopWatching {
      QueryWatchdog& w;
      ~StopWatching() { w.stop(); }
    } const stopWatching{watchdog};
    watchdog.watch(h);
    std::string why;
    if (!singleStatement(h, sql, &why)) {
      std::string const early = ended();
      std::string const function = refusedFunction();
      return fail(!early.empty() ? early : !function.empty() ? function : why);
    }
    SQLite::Statement stmt(ro, sql);
    results->clear();
    for (std::size_t i = 0; i < params.size(); ++i) stmt.bind(static_cast<int>(i + 1), params[i]);
    while (stmt.executeStep()) {
      if (results->size() >= limit) {
        _QZV_WARNING("[SqlDB]query of [{}] stopped at the row limit of {} rows", key, limit);
        break;
      }
      SQLite::Column time = stmt.getColumn(1);
      SQLite::Column value = stmt.getColumn(2);
      // The texts' lengths before they are copied out.
      bytes += static_cast<std::size_t>(time.getBytes()) + static_cast<std::size_t>(value.getBytes()) +
               k_queryRowOverheadBytes;
      if (bytes > k_queryReplyBytes) {
        return fail(fmt::format("the reply would pass {} KiB after {} rows: narrow the query (a time range, a LIMIT)",
                                k_queryReplyBytes >> 10, results->size()));
      }
      results->push_back(DatabaseValue{time.getString(), value.getString()});
    }
  } catch (std::exception const& e) {
    std::string const early = ended();
    if (!early.empty()) return fail(early);
    auto const* se = dynamic_cast<SQLite::Exception const*>(&e);
    if (se != nullptr && se->getErrorCode() == SQLITE_TOOBIG) {
      return fail(fmt::format("a value of the query would pass {}", mib(k_queryValueBytes)));
    }
    std::string const function = refusedFunction();
    return fail(function.empty() ? e.what() : function);
  }
  return QZV_OK;
}

}  // namespace qzv
