/*
 * Turns the text-format comm configuration into a table of endpoints indexed by channel id, and
 * fills the header of a comm package. init() reads and parses the file, walks the computers and
 * their nodes, and hands the result to check(), which demands a complete set before the data
 * counts as initialised. getPath() and getPathRaw() then answer from the table, giving an empty
 * string when there is nothing to return. The table has no lock, so init() must finish before
 * other threads read it.
 */
#include "QzvCommData.h"
#include "QzvFileSystem.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/text_format.h>

#include "CommCfg.pb.h"

namespace qzv {

namespace {

// Looks a name up in a table. Not found: the look-up's own report first, then
// init's; found as the table's first row: init's report alone.
template <std::size_t N>
QzvSt lookupName(NameTable<N> const& table, std::string const& text, char const* lookupMsg, char const* enumName,
                 std::int32_t* slot) {
  // Slot 0 is treated as unsupported, so a successful look-up yields 1 or more. On failure *slot
  // keeps its value.
  std::int32_t s = _FindNameSlot(table, text);
  if (s < 0) _QZV_ERROR(QZV_FAULT, lookupMsg, text);
  if (s <= 0) return _QZV_ERROR(QZV_FAULT, "QzvCommData: {:s} doesn't support {:s}", enumName, text);
  *slot = s;
  return QZV_OK;
}

}  // namespace

QzvCommData* QzvCommData::getInstance() {
  // A function-local static is built on the first call, and the language makes that construction
  // thread-safe.
  static QzvCommData s_instance;
  return &s_instance;
}

QzvSt QzvCommData::init(std::string const& folder) {
  // A second call returns at once, even with a different folder. After a failure the flag is still
  // false, so the next call reads the file again.
  if (m_initialized) return QZV_OK;
  std::string const file = folder + k_commCfgFileName;
  std::string text, why;
  if (filesystem::_ReadNamedFile(file, filesystem::k_maxReadFileBytes, &text, &why) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "QzvCommData: failed to open [{:s}]: {:s}", file, why);
  }
  proto::CommCfg cfg;
  if (!google::protobuf::TextFormat::ParseFromString(text, &cfg)) {
    return _QZV_ERROR(QZV_FAULT, "QzvCommData: failed parse [{:s}]", file);
  }
  for (auto const& pc : cfg.pc()) {
    std::int32_t type = 0;
    if (lookupName(QzvCommTypeName, pc.type(), "cannot find the comm type {:s}", "QzvCommType", &type) != QZV_OK) {
      return QZV_FAULT;
    }
    std::string addr;
    bool hasFeature = pc.typeData_case() == proto::CommPC::kFeature;
    // The address is taken only when the declared type and the field actually set in the file
    // agree. Otherwise addr stays empty, and check() refuses the configuration unless a later
    // entry for the same computer supplies one.
    if (type == static_cast<std::int32_t>(QzvCommType::COMM_TYPE_STATIC) && pc.typeData_case() == proto::CommPC::kIp) {
      addr = pc.ip();
    } else if (type == static_cast<std::int32_t>(QzvCommType::COMM_TYPE_DYNAMIC) && hasFeature) {
      addr = pc.feature();
    }
    _QZV_INFO("[QzvComm] {:s} \t[{:s}]", pc.name(), addr);
    std::int32_t which = 0;
    if (lookupName(QzvCommPCName, pc.name(), "cannot find the comm pc {:s}", "QzvCommPC", &which) != QZV_OK) {
      return QZV_FAULT;
    }
    switch (static_cast<QzvCommPC>(which)) {
      case QzvCommPC::UIPC: m_uiPc = addr; break;
      case QzvCommPC::AIPC: m_aiPc = addr; break;
      // Slot 0 was already rejected, so this branch takes the remaining valid names.
      default: m_robotPc = addr; break;
    }
    for (auto const& node : pc.node()) {
      std::int32_t nodeType = 0;
      if (lookupName(QzvCommNodeTypeName, node.type(), "cannot find the comm node type {:s}", "QzvCommNodeType",
                     &nodeType) != QZV_OK) {
        return QZV_FAULT;
      }
      std::string endpoint = nodeType == static_cast<std::int32_t>(QzvCommNodeType::TCP)
                                 ? std::string(k_commTcpPrefix) + addr + ":" + node.port()
                                 : std::string(k_commIpcPrefix) + node.port();
      std::int32_t id = 0;
      if (lookupName(QzvCommIdName, node.name(), "cannot find the comm id {:s}", "QzvCommId", &id) != QZV_OK) {
        return QZV_FAULT;
      }
      // If a channel name appears twice in the file, the later node overwrites the earlier one.
      Entry& e = m_table[static_cast<std::size_t>(id)];
      e.id = id;
      e.type = type;
      e.endpoint = endpoint;
      e.feature = hasFeature ? pc.feature() : std::string();
    }
  }
  // Completeness can be judged only after the whole file, because channels may be spread over
  // several computers in any order.
  if (check() != QZV_OK) return _QZV_ERROR(QZV_FAULT, "[{:s}] is incomplete", file);
  _QZV_INFO("successfully parsed comm config file [{:s}]", file);
  m_initialized = true;
  return QZV_OK;
}

QzvSt QzvCommData::check() {
  // Ids 1 to 30 are mandatory. Id 31 is not demanded here, but getPath() accepts it and reports it
  // if it has no endpoint.
  for (int id = 1; id <= 30; ++id) {
    if (m_table[static_cast<std::size_t>(id)].endpoint.empty()) {
      return _QZV_ERROR(QZV_FAULT, "{:s} hasn't been set", QzvCommIdName[static_cast<std::size_t>(id)]);
    }
  }
  if (m_robotPc.empty() || m_uiPc.empty() || m_aiPc.empty()) return _QZV_ERROR(QZV_FAULT, "PC IP hasn't been set");
  return QZV_OK;
}

std::string QzvCommData::getPath(QzvCommId id) {
  auto v = static_cast<std::int32_t>(id);
  // The range test comes before the table access, so an out-of-range value cast to QzvCommId
  // cannot index past the array.
  if (v < 1 || v > 31) {
    _QZV_ERROR(QZV_FAULT, "invalid QzvCommId: {:d}", v);
    return {};
  }
  Entry const& e = m_table[static_cast<std::size_t>(v)];
  if (e.endpoint.empty()) {
    _QZV_ERROR(QZV_FAULT, "{:s} hasn't been set", QzvCommIdName[static_cast<std::size_t>(v)]);
    return {};
  }
  return e.endpoint;
}

std::string QzvCommData::getPathRaw(QzvCommId id) {
  std::string p = getPath(id);
  auto pos = p.find(k_commTcpPrefix);
  if (pos != std::string::npos) p.erase(pos, std::strlen(k_commTcpPrefix));
  return p;
}

void QzvCommData::printData() {
  _QZV_INFO("RobotPC addr: {:s}", m_robotPc);
  _QZV_INFO("UIPC addr: {:s}", m_uiPc);
  _QZV_INFO("AIPC addr: {:s}", m_aiPc);
  for (int id = 1; id <= 30; ++id) {
    _QZV_INFO("ID: {:02d}, {:s}: \t {:s}", id, QzvCommIdName[static_cast<std::size_t>(id)],
              m_table[static_cast<std::size_t>(id)].endpoint);
  }
}

void CommPackage::init(char const* senderName, unsigned int payloadSize) {
  word0 = 0;
  word1 = 2;
  size = payloadSize;
  pid = static_cast<std::int32_t>(::getpid());
  // This is the pthread handle cut to 32 bits, not the kernel's thread number.
  tid = static_cast<std::uint32_t>(pthread_self());
  if (senderName != nullptr) {
    // At most 15 characters are copied and the rest is zero-filled, leaving byte 15 for the
    // terminator: a 20-character name keeps its first 15. With a null sender the field is not
    // written at all.
    std::strncpy(name, senderName, 15);
    name[15] = '\0';
  }
  timespec ts{};
  // Monotonic time does not jump when the wall clock is set, but it gives no date and is not
  // comparable between computers.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  sec = ts.tv_sec;
  nsec = ts.tv_nsec;
  reserved = 0;
}

}  // namespace qzv
