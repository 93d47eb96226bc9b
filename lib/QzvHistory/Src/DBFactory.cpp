/*
 * Hands out the SQLite store behind its interface; the type name must match exactly, so "sqlite"
 * yields nullptr.
 */
#include "DBFactory.h"

#include "SqlDB.h"

namespace qzv {

std::shared_ptr<DBInterface> DBFactory::create(std::string const& type, std::string const& path, TaskPool& pool) {
  if (type == "Sqlite") return SqlDB::createDb(path, pool);
  (void)_QZV_ERROR(QZV_FAULT, "[QzvHistory] DB type [{}] is not supported", type);
  return nullptr;
}

}  // namespace qzv
