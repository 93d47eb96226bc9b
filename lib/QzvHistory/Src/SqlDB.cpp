#include "SqlDB.h"

#include <sqlite3.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <cctype>
#include <chrono>
#include <functional>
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

// Watches a running query from its connection's progress handler (every
// k_progressSteps steps of the statement) and ends it at the first bound.
struct QueryWatch {
  enum class End { None, TimeBound, Deadline, GaveUp };
  std::chrono::steady_clock::time_point timeBound;
  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> const* gaveUp;
  End end = End::None;
};

int queryProgress(void* user) {
  auto* w = static_cast<QueryWatch*>(user);
  auto const now = std::chrono::steady_clock::now();
  if (now >= w->timeBound) {
    w->end = QueryWatch::End::TimeBound;
  } else if (now >= w->deadline) {
    w->end = QueryWatch::End::Deadline;
  } else if (w->gaveUp != nullptr && *w->gaveUp && (*w->gaveUp)()) {
    w->end = QueryWatch::End::GaveUp;
  }
  return w->end == QueryWatch::End::None ? 0 : 1;
}

// SQLite's heap, as a query's thread uses it: while a query's connection is open,
// its thread's allocations count against the query's bound, and one that would
// pass it fails (SQLite then ends the statement, or its preparation, with "out of
// memory"). A preparation is not watched by the progress handler, and some small
// statements take a lot to prepare: only the heap bounds those.
struct HeapBudget {
  std::int64_t used = 0;
  std::int64_t limit = 0;
  bool refused = false;
};
thread_local HeapBudget* t_budget = nullptr;
sqlite3_mem_methods g_sqliteMem{};  // SQLite's own allocator, wrapped below

void* budgetMalloc(int n) {
  HeapBudget* b = t_budget;
  if (b != nullptr && b->used + n > b->limit) {
    b->refused = true;
    return nullptr;
  }
  void* p = g_sqliteMem.xMalloc(n);
  if (p != nullptr && b != nullptr) b->used += g_sqliteMem.xSize(p);
  return p;
}
void budgetFree(void* p) {
  if (p != nullptr && t_budget != nullptr) t_budget->used -= g_sqliteMem.xSize(p);
  g_sqliteMem.xFree(p);
}
void* budgetRealloc(void* p, int n) {
  HeapBudget* b = t_budget;
  if (b == nullptr) return g_sqliteMem.xRealloc(p, n);
  std::int64_t const old = p != nullptr ? g_sqliteMem.xSize(p) : 0;
  if (b->used - old + n > b->limit) {
    b->refused = true;
    return nullptr;
  }
  void* q = g_sqliteMem.xRealloc(p, n);
  if (q != nullptr) b->used += g_sqliteMem.xSize(q) - old;
  return q;
}
int budgetSize(void* p) { return g_sqliteMem.xSize(p); }
int budgetRoundup(int n) { return g_sqliteMem.xRoundup(n); }
int budgetInit(void* a) { return g_sqliteMem.xInit(a); }
void budgetShutdown(void* a) { g_sqliteMem.xShutdown(a); }

// Installed before the first connection of the process (SQLite takes an allocator
// only before it starts); false when SQLite had started already.
bool installHeapBudget() {
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_sqliteMem) != SQLITE_OK) return false;
  static sqlite3_mem_methods wrapped{&budgetMalloc, &budgetFree,
                                     &budgetRealloc, &budgetSize, &budgetRoundup, &budgetInit, &budgetShutdown,
                                     nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapped) == SQLITE_OK;
}
bool const g_heapBudgetInstalled = installHeapBudget();

// The heap bound of the query that runs on this thread, for the scope's life.
class HeapBudgetScope {
public:
  explicit HeapBudgetScope(std::int64_t limit) {
    m_budget.limit = limit;
    t_budget = &m_budget;
  }
  ~HeapBudgetScope() { t_budget = nullptr; }
  HeapBudgetScope(HeapBudgetScope const&) = delete;
  HeapBudgetScope& operator=(HeapBudgetScope const&) = delete;
  bool refused() const { return m_budget.refused; }

private:
  HeapBudget m_budget;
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
    if (!g_heapBudgetInstalled) {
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
  QueryWatch watch{started + queryTimeBound(), caller.deadline, &caller.gaveUp};
  QueryGate gate{&key, {}};
  std::size_t bytes = 0;
  // Outlives the connection: its opening and closing count too.
  HeapBudgetScope const heap(k_queryHeapBytes);
  try {
    SQLite::Database ro(m_path, SQLite::OPEN_READONLY, k_busyTimeoutMs);
    sqlite3* const h = ro.getHandle();
    sqlite3_set_authorizer(h, &queryAuthorizer, &gate);
    sqlite3_limit(h, SQLITE_LIMIT_LENGTH, k_queryValueBytes);
    // One comparison is one step, which the progress handler cannot end: a long
    // pattern against a long value would take seconds.
    sqlite3_limit(h, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, k_queryPatternBytes);
    sqlite3_progress_handler(h, k_progressSteps, &queryProgress, &watch);
    std::string why;
    if (!singleStatement(h, sql, &why)) {
      if (heap.refused()) {
        why = fmt::format("the query needs more than {} of memory", mib(k_queryHeapBytes));
      } else if (!gate.refusedFunction.empty()) {
        why = fmt::format("the function {} is not allowed in a history query (allowed: {})", gate.refusedFunction,
                          allowedFunctions());
      }
      return fail(why);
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
    double const ranS = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    switch (watch.end) {
      case QueryWatch::End::TimeBound:
        return fail(fmt::format("the query ran for {:.1f} s, its bound: narrow it (a time range, a LIMIT)", ranS));
      case QueryWatch::End::Deadline: return fail(fmt::format("the caller's deadline passed after {:.1f} s", ranS));
      case QueryWatch::End::GaveUp: return fail(fmt::format("the caller gave up after {:.1f} s", ranS));
      case QueryWatch::End::None: break;
    }
    if (heap.refused()) return fail(fmt::format("the query needs more than {} of memory", mib(k_queryHeapBytes)));
    auto const* se = dynamic_cast<SQLite::Exception const*>(&e);
    if (se != nullptr && se->getErrorCode() == SQLITE_TOOBIG) {
      return fail(fmt::format("a value of the query would pass {}", mib(k_queryValueBytes)));
    }
    if (!gate.refusedFunction.empty()) {
      return fail(fmt::format("the function {} is not allowed in a history query (allowed: {})",
                              gate.refusedFunction, allowedFunctions()));
    }
    return fail(e.what());
  }
  return QZV_OK;
}

}  // namespace qzv
