#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <malloc.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <regex>

#include "DBFactory.h"
#include "QzvPosixThread.h"
#include "QzvTaskPool.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"
#include "SqlDB.h"

using namespace qzv;

namespace {

// A clause padded with blanks to a statement of the given length on the table "T".
std::string clauseOfStatement(std::string const& clause, std::size_t bytes) {
  return clause + std::string(bytes - std::strlen("SELECT * FROM \"T\" ") - clause.size(), ' ');
}

class SqlDBTest : public ::testing::Test {
protected:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    m_path = m_dir + "/QzvHistory.db";
    ASSERT_EQ(m_pool.start(3, 0, 20), QZV_OK);
    m_db = std::make_shared<SqlDB>(m_path, m_pool);
  }
  void TearDown() override {
    m_db.reset();
    (void)m_pool.stop();
  }
  void settle() {
    ASSERT_TRUE(test::waitUntil([&] { return m_db->pendingInserts() == 0; }));
  }
  // Rows with chosen times, written on a connection of the test's own.
  void plant(std::string const& table, std::vector<std::pair<std::string, std::string>> const& rows) {
    SQLite::Database db(m_path, SQLite::OPEN_READWRITE, 5000);
    for (auto const& [t, v] : rows) {
      SQLite::Statement s(db, "INSERT INTO " + _QuoteSqlIdentifier(table) + " VALUES (NULL, ?, ?)");
      s.bind(1, t);
      s.bind(2, v);
      s.exec();
    }
  }
  // Rows of "T" whose values are n texts of 1 MiB less one byte, all 'x'.
  void plantLongValues(int n) {
    ASSERT_EQ(m_db->createTable("T"), QZV_OK);
    SQLite::Database db(m_path, SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement s(db, "INSERT INTO \"T\" VALUES (NULL, '2024-05-01 00:00:00', ?)");
    std::string const value((1 << 20) - 1, 'x');
    for (int i = 0; i < n; ++i) {
      s.bind(1, value);
      s.exec();
      s.reset();
    }
  }
  static std::vector<std::string> values(std::vector<DatabaseValue> const& rows) {
    std::vector<std::string> out;
    for (auto const& r : rows) out.push_back(r.value);
    return out;
  }

  test::TempDir m_tmp{"history"};
  const std::string m_dir = m_tmp.path();
  std::string m_path;
  TaskPool m_pool;
  std::shared_ptr<SqlDB> m_db;
};

}  // namespace

TEST(DBFactory, OnlyTheSqliteTypeIsKnown) {
  PosixThread::setRealtimeEnabled(false);
  test::TempDir const tmp("factory");
  std::string const dir = tmp.path();
  TaskPool pool;
  auto db = DBFactory::create("Sqlite", dir + "/h.db", pool);
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir + "/h.db"));
  test::clearLog();
  EXPECT_EQ(DBFactory::create("sqlite", dir + "/h2.db", pool), nullptr);
  EXPECT_TRUE(test::logContains("[QzvHistory] DB type [sqlite] is not supported"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/h2.db"));
  db.reset();
}

TEST_F(SqlDBTest, TableLayoutAndQuotedKeys) {
  std::vector<std::string> const keys = {"CAT0", "BRAKE A1", "odd \"key\" 'x'", "TorqueSensor"};
  for (auto const& k : keys) ASSERT_EQ(m_db->createTable(k), QZV_OK) << k;
  SQLite::Database db(m_path, SQLite::OPEN_READONLY);
  for (auto const& k : keys) {
    SQLite::Statement info(db, "PRAGMA table_info(" + _QuoteSqlIdentifier(k) + ")");
    std::vector<std::pair<std::string, std::string>> cols;
    while (info.executeStep()) cols.emplace_back(info.getColumn(1).getString(), info.getColumn(2).getString());
    std::vector<std::pair<std::string, std::string>> const want = {
        {"id", "INTEGER"}, {"time", "TIMESTAMP WITH LOCAL TIME ZONE"}, {"value", "TEXT"}};
    EXPECT_EQ(cols, want) << k;
  }
  EXPECT_EQ(_QuoteSqlIdentifier("a\"b"), "\"a\"\"b\"");
}

TEST_F(SqlDBTest, ValuesRoundTripWithLocalTime) {
  ASSERT_EQ(m_db->createTable("BRAKE A1"), QZV_OK);
  std::vector<std::string> const vals = {"plain", "it's \"quoted\"", "'); DROP TABLE x; --", ""};
  // SQLite stamps rows from the precise wall clock; std::time() follows the
  // kernel's coarse clock, which can still show the previous second for a few
  // milliseconds after SQLite has moved on. Bracket with the precise clock.
  auto wallSeconds = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::time_t>(ts.tv_sec);
  };
  std::time_t const before = wallSeconds();
  for (auto const& v : vals) {
    ASSERT_EQ(m_db->addValue("BRAKE A1", v), QZV_OK);
    settle();  // one at a time, so the order is known
  }
  std::time_t const after = wallSeconds();
  std::vector<DatabaseValue> rows = {{"stale", "stale"}};
  ASSERT_EQ(m_db->query("BRAKE A1", &rows), QZV_OK);
  EXPECT_EQ(values(rows), vals);
  auto local = [](std::time_t t) {
    char buf[32];
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf);
  };
  std::regex const form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  for (auto const& r : rows) {
    EXPECT_TRUE(std::regex_match(r.time, form)) << r.time;
    EXPECT_GE(r.time, local(before));
    EXPECT_LE(r.time, local(after));
  }
  // createTable again keeps the rows; an empty table gives an emptied list.
  ASSERT_EQ(m_db->createTable("BRAKE A1"), QZV_OK);
  ASSERT_EQ(m_db->query("BRAKE A1", &rows), QZV_OK);
  EXPECT_EQ(rows.size(), vals.size());
  ASSERT_EQ(m_db->createTable("CAT0"), QZV_OK);
  ASSERT_EQ(m_db->query("CAT0", &rows), QZV_OK);
  EXPECT_TRUE(rows.empty());
}

TEST_F(SqlDBTest, InsertWithoutTableIsReported) {
  test::clearLog();
  EXPECT_EQ(m_db->addValue("NoSuchKey", "v"), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[SqlDB]failed to insert [v] to [NoSuchKey]"));
  EXPECT_EQ(m_db->failedInserts(), 1);
  // A table dropped behind this object's back: the queued insert fails, is
  // reported and counted.
  ASSERT_EQ(m_db->createTable("Gone"), QZV_OK);
  {
    SQLite::Database db(m_path, SQLite::OPEN_READWRITE, 5000);
    db.exec("DROP TABLE \"Gone\"");
  }
  test::clearLog();
  EXPECT_EQ(m_db->addValue("Gone", "lost"), QZV_OK);
  settle();
  EXPECT_EQ(m_db->failedInserts(), 2);
  EXPECT_TRUE(test::logContains("[SqlDB]failed to insert [lost] to [Gone]"));
}

// Inserts that the pool drops (queued on a pool that never started, then destroyed) are
// no longer pending, and count as failed.
TEST_F(SqlDBTest, InsertsThePoolDroppedAreFailedNotPending) {
  ASSERT_EQ(m_db->createTable("Late"), QZV_OK);
  auto idle = std::make_unique<TaskPool>(4);
  SqlDB db(m_path, *idle);
  for (int k = 0; k < 2; ++k) ASSERT_EQ(db.addValue("Late", "never"), QZV_OK);
  EXPECT_EQ(db.pendingInserts(), 2);
  idle.reset();  // drops what waits
  EXPECT_EQ(db.pendingInserts(), 0);
  EXPECT_EQ(db.failedInserts(), 2);
}

TEST_F(SqlDBTest, DropRemovesOnlyItsTable) {
  ASSERT_EQ(m_db->createTable("A"), QZV_OK);
  ASSERT_EQ(m_db->createTable("B"), QZV_OK);
  ASSERT_EQ(m_db->addValue("B", "kept"), QZV_OK);
  settle();
  ASSERT_EQ(m_db->dropTable("A"), QZV_OK);
  ASSERT_EQ(m_db->dropTable("A"), QZV_OK);  // already gone
  std::vector<DatabaseValue> rows = {{"t", "untouched"}};
  test::clearLog();
  EXPECT_EQ(m_db->query("A", &rows), QZV_FAULT);
  EXPECT_TRUE(test::logContains("[SqlDB]failed to get result from [A]"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].value, "untouched");
  ASSERT_EQ(m_db->query("B", &rows), QZV_OK);
  EXPECT_EQ(values(rows), std::vector<std::string>{"kept"});
}

TEST_F(SqlDBTest, TimeRanges) {
  ASSERT_EQ(m_db->createTable("T"), QZV_OK);
  plant("T", {{"2024-05-01 00:00:00", "a"},
              {"2024-05-01 12:30:00", "b"},
              {"2024-05-01 23:59:59", "c"},
              {"2024-05-02 00:00:00", "d"},
              {"2024-05-02 08:00:00", "e"},
              {"2024-05-03 00:00:01", "f"}});
  struct Case {
    std::string start, end;
    std::vector<std::string> want;
  };
  std::vector<Case> const cases = {
      {"2024-05-01 12:30:00", "2024-05-02 00:00:00", {"b", "c", "d"}},  // both bounds inclusive
      {"2024-05-01", "2024-05-01", {"a", "b", "c"}},                    // a date-only end covers the whole day
      {"2024-05-01", "2024-05-02", {"a", "b", "c", "d", "e"}},
      {"2024-05-02", "2024-05-01", {}},                                 // start after end
      {"2024-05-02 08:00:00", "2024-05-03 00:00:00", {"e"}},
      {"", "2024-04-30", {}},
  };
  for (auto const& c : cases) {
    std::vector<DatabaseValue> rows = {{"x", "x"}};
    ASSERT_EQ(m_db->query("T", c.start, c.end, &rows), QZV_OK) << c.start << " .. " << c.end;
    EXPECT_EQ(values(rows), c.want) << c.start << " .. " << c.end;
  }
}

TEST_F(SqlDBTest, RawClausesReadOnlyTheirTable) {
  ASSERT_EQ(m_db->createTable("T"), QZV_OK);
  ASSERT_EQ(m_db->createTable("Other"), QZV_OK);
  plant("T", {{"2024-05-01 00:00:00", "a"}, {"2024-05-01 00:00:01", "b"}, {"2024-05-01 00:00:02", "c"}});
  plant("Other", {{"2024-05-01 00:00:00", "secret"}});
  struct Good {
    std::string clause;
    std::vector<std::string> want;
  };
  for (auto const& g : std::vector<Good>{{"WHERE value = 'b'", {"b"}},
                                         {"ORDER BY id DESC LIMIT 2", {"c", "b"}},
                                         {"WHERE length(value) = 1 AND time >= '2024-05-01 00:00:01';", {"b", "c"}},
                                         {"WHERE upper(value) LIKE 'B%' AND julianday(time) > julianday('2024-04-30')", {"b"}},
                                         {"WHERE id IN (SELECT id FROM \"T\" WHERE value <> 'a')", {"b", "c"}},
                                         {"WHERE value LIKE 'b" + std::string(99, '%') + "'", {"b"}},  // longest pattern
                                         {clauseOfStatement("WHERE value = 'b'", 64 << 10), {"b"}}}) {
    std::vector<DatabaseValue> rows;
    ASSERT_EQ(m_db->query("T", g.clause, &rows), QZV_OK) << g.clause;
    EXPECT_EQ(values(rows), g.want) << g.clause;
  }
  std::vector<std::string> const hostile = {
      "; DROP TABLE \"Other\"",
      "WHERE 1; DELETE FROM \"T\"",
      "WHERE 1; SELECT * FROM \"Other\"",
      "UNION SELECT * FROM \"Other\"",
      "WHERE value IN (SELECT name FROM sqlite_master)",
      "WHERE value IN (SELECT value FROM \"Other\")",
      "WHERE 1; INSERT INTO \"T\" VALUES (NULL, 'x', 'x')",
      "WHERE 1; ATTACH DATABASE 'x.db' AS x",
      "WHERE 1; PRAGMA writable_schema = 1",
      "WHERE value = load_extension('x')",
      "WHERE value IN (SELECT name FROM pragma_table_list)",
      "WHERE (",
  };
  for (auto const& h : hostile) {
    std::vector<DatabaseValue> rows = {{"t", "untouched"}};
    test::clearLog();
    EXPECT_EQ(m_db->query("T", h, &rows), QZV_FAULT) << h;
    EXPECT_TRUE(test::logContains("[SqlDB]failed to get result from [T]")) << h;
    ASSERT_EQ(rows.size(), 1u) << h;
    EXPECT_EQ(rows[0].value, "untouched") << h;
    std::string why;
    EXPECT_EQ(m_db->query("T", h, &rows, &why), QZV_FAULT) << h;
    EXPECT_FALSE(why.empty()) << h;  // the one who wrote the clause learns why
  }
  std::vector<DatabaseValue> rows;
  std::string why = "kept";
  ASSERT_EQ(m_db->query("T", "WHERE value = 'b'", &rows, &why), QZV_OK);
  EXPECT_EQ(why, "kept");
  EXPECT_EQ(m_db->query("T", "WHERE (", &rows, &why), QZV_FAULT);
  EXPECT_NE(why.find("incomplete input"), std::string::npos) << why;
  EXPECT_EQ(m_db->query("T", "WHERE value IN (SELECT value FROM \"Other\")", &rows, &why), QZV_FAULT);
  EXPECT_NE(why.find("prohibited"), std::string::npos) << why;
  ASSERT_EQ(m_db->query("T", &rows), QZV_OK);
  EXPECT_EQ(rows.size(), 3u);
  ASSERT_EQ(m_db->query("Other", &rows), QZV_OK);
  EXPECT_EQ(values(rows), std::vector<std::string>{"secret"});
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/x.db"));
}

TEST_F(SqlDBTest, QueriesStopAtTheRowLimit) {
  ASSERT_EQ(m_db->createTable("T"), QZV_OK);
  plant("T", {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}});
  m_db->setQueryRowLimit(3);
  std::vector<DatabaseValue> rows;
  test::clearLog();
  ASSERT_EQ(m_db->query("T", &rows), QZV_OK);
  EXPECT_EQ(values(rows), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(test::logContains("stopped at the row limit of 3 rows"));
}

TEST_F(SqlDBTest, QueuedInsertsOutliveTheObject) {
  ASSERT_EQ(m_db->createTable("Q"), QZV_OK);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(m_db->addValue("Q", std::to_string(i)), QZV_OK);
  m_db.reset();  // inserts may still be queued
  (void)m_pool.stop();
  SQLite::Database db(m_path, SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM \"Q\"").getInt(), 50);
}

namespace {

// Peak resident memory since the last reset (kB): the kernel's high-water mark,
// set back to the present size by writing 5 to clear_refs.
long residentPeakKb(bool reset) {
  if (reset) {
    malloc_trim(0);  // what earlier cases freed is given back, not counted as present
    std::ofstream("/proc/self/clear_refs") << "5";
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A text of 16 * 8^levels characters, made by concatenation inside the query.
std::string grownText(int levels) {
  std::string sql = "(SELECT x FROM (SELECT 'xxxxxxxxxxxxxxxx' AS x)";
  for (int i = 0; i < levels; ++i) sql = "(SELECT x||x||x||x||x||x||x||x AS x FROM " + sql + ")";
  return sql + ")";
}

// The same text, each level made while the query runs (a materialized table
// each, so that no level is copied into the next when the query is prepared).
std::string madeText(int levels) {
  std::string sql = "(WITH t0(x) AS MATERIALIZED (SELECT 'xxxxxxxxxxxxxxxx')";
  for (int i = 1; i <= levels; ++i) {
    sql += ", t" + std::to_string(i) + "(x) AS MATERIALIZED (SELECT x||x||x||x||x||x||x||x FROM t" +
           std::to_string(i - 1) + ")";
  }
  return sql + " SELECT x FROM t" + std::to_string(levels) + ")";
}

// printf('%1000d', i) of SQLite: i right-aligned in 1000 characters.
std::string printf1000(int i) {
  std::string const n = std::to_string(i);
  return std::string(1000 - n.size(), ' ') + n;
}

// A VALUES list of n rows.
std::string valuesList(int n) {
  std::string sql = "(VALUES (1)";
  for (int i = 2; i <= n; ++i) sql += ",(" + std::to_string(i) + ")";
  return sql + ")";
}

}  // namespace

// Hostile clauses end at a bound with the reason, in bounded time and without
// the memory they ask for (the process's peak grows by little).
TEST_F(SqlDBTest, HostileQueriesEndAtTheirBounds) {
  ASSERT_EQ(m_db->createTable("T"), QZV_OK);
  {
    // Rows of 2000 bytes, more than one reply holds.
    SQLite::Database db(m_path, SQLite::OPEN_READWRITE, 5000);
    db.exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 6000) "
            "INSERT INTO \"T\" SELECT NULL, '2024-05-01 00:00:00', printf('%2000d', i) FROM c");
  }
  // Only the row that ends at the time bound runs under a short one: every other row meets
  // its own bound first however slow the machine is, the long time bound being a hang's.
  auto const bound = std::chrono::milliseconds(300);
  auto const hang = std::chrono::seconds(60);
  std::string columns;  // 200 columns of 512 KiB each in one row
  for (int i = 1; i <= 200; ++i) columns += (i > 1 ? "," : "") + std::string("b||'") + std::to_string(i) + "' AS y" + std::to_string(i);
  std::string lengths;
  for (int i = 1; i <= 200; ++i) lengths += (i > 1 ? "+" : "") + std::string("length(y") + std::to_string(i) + ")";
  std::string const list = valuesList(1000);
  std::string ones;  // a list of 512 Ki numbers
  for (int i = 0; i < (1 << 19); ++i) ones += ",1";
  struct Case {
    std::string clause;
    std::string reason;
  };
  std::vector<Case> const cases = {
      {"WHERE 0 UNION ALL SELECT 1, 2, zeroblob(600000000)", "the function zeroblob is not allowed"},
      {"WHERE 0 UNION ALL SELECT 1, 2, randomblob(600000000)", "the function randomblob is not allowed"},
      {"WHERE 0 UNION ALL SELECT 1, 2, printf('%.*c', 600000000, 'x')", "the function printf is not allowed"},
      {"WHERE id IN (WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) SELECT i FROM c)",
       "not authorized"},
      {"WHERE 0 UNION ALL SELECT 1, 2, instr(" + madeText(5) + ", " + madeText(4) + " || 'y')",
       "the function instr is not allowed"},
      {"WHERE 0 UNION ALL SELECT 1, 2, " + madeText(6), "a value of the query would pass 1 MiB"},
      // 200 values of 512 KiB at once, and a text that is copied into a statement of millions of steps.
      {"WHERE 0 UNION ALL SELECT 1, 2, " + lengths + " FROM (SELECT " + columns + " FROM (SELECT " + madeText(5) +
           " AS b) LIMIT 1)",
       "the query needs more than 16 MiB of memory"},
      {"WHERE 0 UNION ALL SELECT 1, 2, " + grownText(8), "the query needs more than 16 MiB of memory"},
      {"", "the reply would pass 4092 KiB"},
      {"WHERE 0 UNION ALL SELECT 1, 2, count(*) FROM " + list + " a, " + list + " b, " + list + " c",
       "its bound"},
      {"WHERE id IN (1" + ones + ")", "the statement is longer than 65536 bytes"},
      {clauseOfStatement("WHERE 1", (64 << 10) + 1), "the statement is longer than 65536 bytes"},
      {"WHERE value LIKE '" + std::string(101, 'x') + "'", "pattern too complex"},
      // Blobs count as texts do.
      {"WHERE 0 UNION ALL SELECT id, time, CAST(value AS BLOB) FROM \"T\"", "the reply would pass 4092 KiB"},
      // 100000 rows of 40 bytes: 4,000,000 bytes of text, more than 4 MiB once encoded.
      {"WHERE 0 UNION ALL SELECT 1, '2024-05-01 00:00:00', '" + std::string(21, 'x') + "' FROM " + list + " a, " +
           valuesList(100) + " b",
       "the reply would pass 4092 KiB"},
      // One trim of 512 KiB by 64 KiB characters, compared each with each in a single step.
      {"WHERE 0 UNION ALL SELECT 1, 2, trim(" + madeText(5) + ", upper(" + madeText(4) + ") || 'x')",
       "the function trim is not allowed"},
      // One comparison of a long pattern with a long value, a single step.
      {"WHERE 0 UNION ALL SELECT 1, 2, " + madeText(5) + " LIKE '%" + std::string(40000, 'x') + "y'",
       "pattern too complex"},
  };
  // Room for a loaded machine: the process may hold a few reply-sized buffers.
  constexpr long k_growthKb = 48 << 10;
  constexpr auto k_margin = std::chrono::seconds(5);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.reason);
    std::chrono::milliseconds const rowBound = c.reason == "its bound" ? bound : hang;
    m_db->setQueryTimeBound(rowBound);
    std::vector<DatabaseValue> rows;
    std::string why;
    long const before = residentPeakKb(true);
    auto const t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(m_db->query("T", c.clause, &rows, &why), QZV_FAULT);
    auto const took = std::chrono::steady_clock::now() - t0;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_LT(residentPeakKb(false) - before, k_growthKb);
    EXPECT_LT(took, rowBound + k_margin);
  }
}

// A query without a bound of its own, as helmsman's operators send it, runs 2 s.
TEST_F(SqlDBTest, AQueryRunsTwoSecondsUnlessBoundOtherwise) {
  ASSERT_EQ(m_db->createTable("T"), QZV_OK);
  std::string const list = valuesList(1000);
  std::vector<DatabaseValue> rows;
  std::string why;
  auto const t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(m_db->query("T", "WHERE 0 UNION ALL SELECT 1, 2, count(*) FROM " + list + " a, " + list + " b, " + list +
                                 " c, " + list + " d",
                        &rows, &why),
            QZV_FAULT);
  auto const took = std::chrono::steady_clock::now() - t0;
  EXPECT_NE(why.find("its bound"), std::string::npos) << why;
  EXPECT_GE(took, std::chrono::seconds(2));
  // Its end comes from outside the statement at the bound: within a few of its
  // short steps, a loaded machine's delay to wake the watchdog included.
  EXPECT_LT(took, std::chrono::seconds(3));
}

// One LIKE of a 100-byte pattern against a value of 1 MiB is one step of a
// third of a second; a query of many of them still ends at its bound, within one
// such step; a caller's deadline or giving up ends it as soon. The step is timed
// on the machine as it is at the time (a loaded one takes longer for it), and the
// query may take a few of them past its end, never the rest of its rows.
TEST_F(SqlDBTest, AQueryOfSlowStepsEndsAtItsBound) {
  plantLongValues(32);  // 32 such steps, nothing returned
  std::string const pattern = "LIKE '%" + std::string(98, 'x') + "y'";
  std::string const clause = "WHERE value " + pattern;
  auto const wait = std::chrono::milliseconds(300);
  std::chrono::steady_clock::duration step{};
  {
    std::vector<DatabaseValue> rows;
    auto const t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(m_db->query("T", "WHERE id = 1 AND value " + pattern, &rows), QZV_OK);  // one comparison
    step = std::chrono::steady_clock::now() - t0;
  }
  struct Case {
    char const* how;
    std::string reason;
  };
  for (Case const& c : {Case{"bound", "its bound"}, Case{"deadline", "the caller's deadline passed"},
                        Case{"gave up", "the caller gave up"}}) {
    SCOPED_TRACE(c.how);
    QueryCaller caller;
    auto const t0 = std::chrono::steady_clock::now();
    auto limit = wait + 3 * step + std::chrono::milliseconds(500);
    if (c.reason == "its bound") {
      limit = std::chrono::seconds(2) + 3 * step + std::chrono::milliseconds(500);
    } else if (c.reason == "the caller gave up") {
      caller.gaveUp = [&] { return std::chrono::steady_clock::now() > t0 + wait; };
    } else {
      caller.deadline = t0 + wait;
    }
    std::vector<DatabaseValue> rows;
    std::string why;
    EXPECT_EQ(m_db->query("T", clause, &rows, &why, caller), QZV_FAULT);
    auto const took = std::chrono::steady_clock::now() - t0;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_LT(took, limit) << "one step took " << std::chrono::duration<double>(step).count() << " s";
  }
}

// A reply of exactly the bound is answered whole; one more row, even an empty
// one, and the query fails with the reason.
TEST_F(SqlDBTest, TheReplyBoundHoldsToTheByte) {
  ASSERT_EQ(m_db->createTable("T"), QZV_OK);
  std::string const time = "2024-05-01 00:00:00";
  std::size_t const perRow = time.size() + SqlDB::k_queryRowOverheadBytes;
  std::size_t const full = SqlDB::k_queryReplyBytes / (perRow + 1000);
  std::size_t const rest = SqlDB::k_queryReplyBytes - full * (perRow + 1000);
  ASSERT_GE(rest, perRow);
  {
    SQLite::Database db(m_path, SQLite::OPEN_READWRITE, 5000);
    SQLite::Transaction tx(db);
    SQLite::Statement s(db, "INSERT INTO \"T\" VALUES (NULL, ?, ?)");
    for (std::size_t i = 0; i <= full; ++i) {
      s.bind(1, time);
      s.bind(2, i < full ? std::string(1000, 'v') : std::string(rest - perRow, 'w'));
      s.exec();
      s.reset();
    }
    tx.commit();
  }
  std::vector<DatabaseValue> got;
  std::string why;
  ASSERT_EQ(m_db->query("T", std::string(), &got, &why), QZV_OK) << why;
  EXPECT_EQ(got.size(), full + 1);
  plant("T", {{time, ""}});
  EXPECT_EQ(m_db->query("T", std::string(), &got, &why), QZV_FAULT);
  EXPECT_NE(why.find("the reply would pass 4092 KiB after " + std::to_string(full + 1) + " rows"), std::string::npos)
      << why;
}

// A sort is kept in the query's memory: no temporary file is made for it (the
// folder SQLite makes them in sees none made), and a sort larger than the heap
// bound is refused with the reason instead of being spilled to the disk.
TEST_F(SqlDBTest, SortsMakeNoTemporaryFile) {
  ASSERT_EQ(m_db->createTable("T"), QZV_OK);
  ASSERT_EQ(m_db->createTable("U"), QZV_OK);
  {
    // Rows of 1000 bytes: 1.5 MB in "T", a sort of more than SQLite's page cache; 24 MB in "U".
    SQLite::Database db(m_path, SQLite::OPEN_READWRITE, 5000);
    for (auto [table, n] : {std::pair{"T", 1500}, std::pair{"U", 24000}}) {
      db.exec(fmt::format("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < {}) "
                          "INSERT INTO \"{}\" SELECT NULL, '2024-05-01 00:00:00', printf('%1000d', i) FROM c",
                          n, table));
    }
  }
  test::TempDir const tmp("history_tmp");
  char* const before = sqlite3_temp_directory;
  sqlite3_temp_directory = sqlite3_mprintf("%s", tmp.str().c_str());
  int const watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, tmp.str().c_str(), IN_CREATE), 0);
  std::vector<DatabaseValue> rows;
  std::string why;
  // The rows after the first 1499 of the order: the whole table sorted, one row answered.
  EXPECT_EQ(m_db->query("T", "ORDER BY value DESC LIMIT -1 OFFSET 1499", &rows, &why), QZV_OK) << why;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].value, printf1000(1));
  EXPECT_EQ(m_db->query("U", "ORDER BY value DESC LIMIT -1 OFFSET 23999", &rows, &why), QZV_FAULT);
  EXPECT_NE(why.find("the query needs more than 16 MiB of memory"), std::string::npos) << why;
  char events[4096];
  ssize_t const made = ::read(watch, events, sizeof events);
  EXPECT_LT(made, 0) << "a temporary file was made";
  ::close(watch);
  sqlite3_free(sqlite3_temp_directory);
  sqlite3_temp_directory = before;
}

// A query that runs to its bound holds up no insert: the inserts are written
// while it runs, none fails.
TEST_F(SqlDBTest, InsertsAreNotHeldUpByALongQuery) {
  ASSERT_EQ(m_db->createTable("T"), QZV_OK);
  ASSERT_EQ(m_db->createTable("BRAKE A1"), QZV_OK);
  // Long enough for the inserts on a loaded machine; the query ends at it.
  m_db->setQueryTimeBound(std::chrono::seconds(20));
  std::string const list = valuesList(1000);
  std::atomic<bool> running{false}, done{false};
  std::thread query([&] {
    std::vector<DatabaseValue> rows;
    QueryCaller caller;
    caller.gaveUp = [&] {
      running = true;
      return done.load();
    };
    (void)m_db->query("T", "WHERE 0 UNION ALL SELECT 1, 2, count(*) FROM " + list + " a, " + list + " b, " + list + " c",
                      &rows, nullptr, caller);
    done = true;
  });
  ASSERT_TRUE(test::waitUntil([&] { return running.load(); }));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(m_db->addValue("BRAKE A1", "brake engaged"), QZV_OK);
  bool const written = test::waitUntil([&] { return m_db->pendingInserts() == 0 || done.load(); });
  EXPECT_TRUE(written && !done.load()) << "the inserts waited for the query";
  done = true;  // the query ends
  query.join();
  settle();
  EXPECT_EQ(m_db->failedInserts(), 0);
  std::vector<DatabaseValue> rows;
  ASSERT_EQ(m_db->query("BRAKE A1", &rows), QZV_OK);
  EXPECT_EQ(rows.size(), 3u);
}

// A caller that stops waiting ends its query long before the query's bound:
// by its deadline, or by giving up (a cancelled call, the program's end).
TEST_F(SqlDBTest, AQueryEndsWhenItsCallerStopsWaiting) {
  ASSERT_EQ(m_db->createTable("T"), QZV_OK);
  auto const bound = std::chrono::seconds(60);
  m_db->setQueryTimeBound(bound);
  std::string const list = valuesList(1000);
  std::string const endless =
      "WHERE 0 UNION ALL SELECT 1, 2, count(*) FROM " + list + " a, " + list + " b, " + list + " c";
  auto const wait = std::chrono::milliseconds(200);
  struct Case {
    bool byDeadline;
    std::string reason;
  };
  for (Case const& c : {Case{true, "the caller's deadline passed"}, Case{false, "the caller gave up"}}) {
    SCOPED_TRACE(c.reason);
    QueryCaller caller;
    auto const t0 = std::chrono::steady_clock::now();
    if (c.byDeadline) {
      caller.deadline = t0 + wait;
    } else {
      caller.gaveUp = [&] { return std::chrono::steady_clock::now() > t0 + wait; };
    }
    std::vector<DatabaseValue> rows;
    std::string why;
    EXPECT_EQ(m_db->query("T", endless, &rows, &why, caller), QZV_FAULT);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // Far below the query's own bound, also on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, bound / 4);
  }
}

// A query's watchdog is done before the query's connection closes, so an
// interrupt it sends never reaches a freed connection: a look of the watchdog
// that began while the statement ran and ends after it still finds the
// connection's memory held.
TEST_F(SqlDBTest, TheWatchdogIsDoneBeforeItsConnectionCloses) {
  ASSERT_EQ(m_db->createTable("T"), QZV_OK);
  std::string const list = valuesList(1000);
  // Some ten million rows counted: a quarter of a second, long after the watchdog's first look.
  std::string const counted =
      "WHERE 0 UNION ALL SELECT 1, 2, count(*) FROM " + list + " a, " + list + " b, " + valuesList(10) + " c";
  sqlite3_int64 const before = sqlite3_memory_used();
  ASSERT_GT(before, 0) << "SQLite counts no memory";
  auto const t0 = std::chrono::steady_clock::now();
  std::vector<sqlite3_int64> held;  // SQLite's memory at the end of each look
  QueryCaller caller;
  caller.gaveUp = [&] {
    // The count has ended by then (were it slower, the query would end here, a
    // pass either way).
    std::this_thread::sleep_until(t0 + std::chrono::seconds(2));
    held.push_back(sqlite3_memory_used());
    return true;
  };
  std::vector<DatabaseValue> rows;
  std::string why;
  (void)m_db->query("T", counted, &rows, &why, caller);
  ASSERT_FALSE(held.empty()) << "the statement ended before its watchdog looked";
  // An open connection holds far more than 32 KiB (its lookaside, schema and pages).
  for (sqlite3_int64 h : held) EXPECT_GT(h, before + (32 << 10)) << "the connection was closed under its watchdog";
}

namespace {
// Holds a query's statement in its first steps (SQLite's progress handler, put on every
// connection opened while it is installed) until the caller has given up and the
// query's time bound, then some watchdog looks, have passed.
struct StepHold {
  std::atomic<bool> inStep{false};
  std::atomic<bool> gaveUp{false};
  // Steady clock; a caller that never gives up has the statement go on after 20 s.
  std::atomic<std::int64_t> releaseNs{
      (std::chrono::steady_clock::now() + std::chrono::seconds(20)).time_since_epoch().count()};
};
StepHold* g_stepHold = nullptr;
int holdStep(void*) {
  StepHold& h = *g_stepHold;
  h.inStep = true;
  while (std::chrono::steady_clock::now().time_since_epoch().count() < h.releaseNs.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
int holdStepsOfNewConnections(sqlite3* db, char**, sqlite3_api_routines const*) {
  sqlite3_progress_handler(db, 100, &holdStep, nullptr);
  return SQLITE_OK;
}
}  // namespace

// A query ends for the first of its ends, and that one is told: a caller that gave up
// on a query is told so although the query's time bound passed before the statement
// came to a stop. (A try whose giving up came late, past half the bound, proves nothing
// and is made again.)
TEST_F(SqlDBTest, TheFirstEndOfAQueryIsTheOneTold) {
  ASSERT_EQ(m_db->createTable("T"), QZV_OK);
  auto const bound = std::chrono::milliseconds(1000);
  m_db->setQueryTimeBound(bound);
  std::string const list = valuesList(1000);
  std::string const endless =
      "WHERE 0 UNION ALL SELECT 1, 2, count(*) FROM " + list + " a, " + list + " b, " + list + " c";
  auto const entry = reinterpret_cast<void (*)()>(&holdStepsOfNewConnections);
  bool judged = false;
  for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
    StepHold hold;
    g_stepHold = &hold;
    ASSERT_EQ(sqlite3_auto_extension(entry), SQLITE_OK);
    auto const t0 = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point answered;
    QueryCaller caller;
    // Gives up once the statement runs, which the hold then keeps running past the bound
    // and 200 ms (ten looks of the watchdog) more.
    caller.gaveUp = [&] {
      if (!hold.inStep.load()) return false;
      if (!hold.gaveUp.load()) {
        answered = std::chrono::steady_clock::now();
        hold.releaseNs = (answered + bound + std::chrono::milliseconds(200)).time_since_epoch().count();
        hold.gaveUp = true;
      }
      return true;
    };
    std::vector<DatabaseValue> rows;
    std::string why;
    EXPECT_EQ(m_db->query("T", endless, &rows, &why, caller), QZV_FAULT);
    sqlite3_cancel_auto_extension(entry);
    g_stepHold = nullptr;
    ASSERT_TRUE(hold.gaveUp.load()) << why;
    if (answered - t0 > bound / 2) continue;
    judged = true;
    EXPECT_NE(why.find("the caller gave up after"), std::string::npos) << why;
  }
  EXPECT_TRUE(judged) << "the caller's giving up came late in every try";
}

// While the program runs on (its connection open), a copy of the file alone holds
// every row written: none is left only in the write-ahead log.
TEST_F(SqlDBTest, TheFileAloneHoldsTheWrittenRows) {
  ASSERT_EQ(m_db->createTable("CAT0"), QZV_OK);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(m_db->addValue("CAT0", "stop " + std::to_string(i)), QZV_OK);
    settle();
  }
  std::string const copy = m_dir + "/copy.db";
  std::filesystem::copy_file(m_path, copy);
  SQLite::Database db(copy, SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM \"CAT0\"").getInt(), 3);
}

// What the bounds leave to an operator: an ordered query of a large table, with the
// functions a clause uses, answers whole.
TEST_F(SqlDBTest, ALargeOrderedQueryFitsTheBounds) {
  ASSERT_EQ(m_db->createTable("T"), QZV_OK);
  {
    SQLite::Database db(m_path, SQLite::OPEN_READWRITE, 5000);
    db.exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 25000) "
            "INSERT INTO \"T\" SELECT NULL, datetime(1700000000 + i, 'unixepoch'), printf('%100d', i) FROM c");
  }
  std::vector<DatabaseValue> rows;
  std::string why;
  ASSERT_EQ(m_db->query("T", "WHERE lower(value) <> '' AND time >= date('2023-01-01') ORDER BY value DESC", &rows, &why),
            QZV_OK)
      << why;
  ASSERT_EQ(rows.size(), 25000u);
  EXPECT_EQ(rows.front().value, std::string(95, ' ') + "25000");
}
