#pragma once
// Creates a history database by its type name ("Sqlite").
#include <memory>
#include <string>

#include "DBInterface.h"

namespace qzv {

class TaskPool;

class DBFactory {
public:
  // Empty pointer (reported) for a type other than "Sqlite".
  static std::shared_ptr<DBInterface> create(std::string const& type, std::string const& path, TaskPool& pool);
};

}  // namespace qzv
