#pragma once
// The process-wide comm configuration: read once from "commCfg.prototxt",
// it gives the endpoint of every channel of the robot cell.
#include <array>
#include <cstdint>
#include <string>

#include "QzvNameTables.h"
#include "QzvStatus.h"

namespace qzv {

inline constexpr char k_commCfgFileName[] = "commCfg.prototxt";
inline constexpr char k_commIpcPrefix[] = "ipc:///tmp/pipeline.";
inline constexpr char k_commTcpPrefix[] = "tcp://";

class QzvCommData {
public:
  struct Entry {
    std::int32_t id = 0;
    std::int32_t type = 0;  // QzvCommType of the computer that carries the channel
    std::string endpoint;
    std::string feature;
  };
  static constexpr int k_numIds = 32;

  QzvCommData() = default;
  static QzvCommData* getInstance();

  // Reads folder + "commCfg.prototxt" (the folder text ends with a separator).
  QzvSt init(std::string const& folder);
  QzvSt check();
  std::string getPath(QzvCommId id);
  std::string getPathRaw(QzvCommId id);
  void printData();

  bool isInitialized() const { return m_initialized; }
  std::string const& robotPcAddr() const { return m_robotPc; }
  std::string const& uiPcAddr() const { return m_uiPc; }
  std::string const& aiPcAddr() const { return m_aiPc; }
  Entry const& entry(QzvCommId id) const { return m_table[static_cast<std::size_t>(id)]; }

private:
  std::string m_robotPc;
  std::string m_uiPc;
  std::string m_aiPc;
  std::array<Entry, k_numIds> m_table{};
  bool m_initialized = false;
};

// Fixed 56-byte header of a comm package.
struct CommPackage {
  std::uint16_t word0;
  std::uint16_t word1;
  std::uint32_t size;
  std::int32_t pid;
  std::uint32_t tid;
  char name[16];
  std::int64_t sec;
  std::int64_t nsec;
  std::uint64_t reserved;

  void init(char const* senderName, unsigned int payloadSize);
};
static_assert(sizeof(CommPackage) == 56, "comm package header is 56 bytes");

}  // namespace qzv
