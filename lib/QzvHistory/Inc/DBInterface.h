#pragma once
// A history store: one table of time-stamped text values per key.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "QzvStatus.h"

namespace qzv {

// One stored row: the local time of its insert ("YYYY-MM-DD HH:MM:SS") and its value.
struct DatabaseValue {
  std::string time;
  std::string value;
};

// What a query's caller adds to the query's own bounds: its deadline, and what
// tells that it no longer waits for the answer (a cancelled call, a program that
// ends). Both are watched while the query runs; the query ends at the first.
struct QueryCaller {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::function<bool()> gaveUp;  // empty: the caller waits to the end
};

class DBInterface {
public:
  virtual ~DBInterface() = default;
  [[nodiscard]] virtual QzvSt init() = 0;
  [[nodiscard]] virtual QzvSt createTable(std::string const& key) = 0;
  [[nodiscard]] virtual QzvSt dropTable(std::string const& key) = 0;
  // Queues the insert; a value for a key without a table is refused at once.
  [[nodiscard]] virtual QzvSt addValue(std::string const& key, std::string const& value) = 0;
  // All rows of the key's table.
  [[nodiscard]] virtual QzvSt query(std::string const& key, std::vector<DatabaseValue>* results) const = 0;
  // Rows whose time lies between start and end (both inclusive; an end that is
  // a date alone covers that whole day).
  [[nodiscard]] virtual QzvSt query(std::string const& key, std::string const& start, std::string const& end,
                                    std::vector<DatabaseValue>* results) const = 0;
  // Rows selected by an SQL clause appended to "SELECT * FROM <key>" (a WHERE
  // clause, an ordering, a limit). The clause may only read the key's table.
  [[nodiscard]] virtual QzvSt query(std::string const& key, std::string const& condition,
                                    std::vector<DatabaseValue>* results) const = 0;
  // The same; on failure *why (when given) holds the reason, for the one who
  // wrote the clause.
  [[nodiscard]] virtual QzvSt query(std::string const& key, std::string const& condition,
                                    std::vector<DatabaseValue>* results, std::string* why) const = 0;
  // The same, ended early when the caller stops waiting (an empty clause: all rows).
  [[nodiscard]] virtual QzvSt query(std::string const& key, std::string const& condition,
                                    std::vector<DatabaseValue>* results, std::string* why,
                                    QueryCaller const& caller) const = 0;
  // The time range, ended early when the caller stops waiting.
  [[nodiscard]] virtual QzvSt query(std::string const& key, std::string const& start, std::string const& end,
                                    std::vector<DatabaseValue>* results, std::string* why,
                                    QueryCaller const& caller) const = 0;
  [[nodiscard]] virtual QzvSt update(std::string const& key, std::string const& value) = 0;
};

}  // namespace qzv
