#pragma once
// MoveWait: straight segments with corner zones through a list of waypoints,
// handed one at a time to the online composed planner by a background job
// (the waypoint adder). At a waypoint with a gate the next segment is added
// only once a digital input ("gpioIn<n>" of the system or "modbusIn<n>" of a
// Modbus coupler) has the given value: in time for the corner blend when it
// arrives early, else the arm rests at the waypoint until it arrives or the
// wait times out ("timeoutIndex").
#include <atomic>
#include <string>
#include <vector>

#include "CPrimitiveComposedMove.h"

namespace qzv {

inline constexpr const char* k_systemIO = "System";
inline constexpr const char* k_modbusIO = "Modbus";
inline constexpr const char* k_sysInputPrefix = "gpioIn";
inline constexpr const char* k_modbusInputPrefix = "modbusIn";

class CPrimitiveMoveWait : public CPrimitiveComposedMove {
public:
  /// Most waypoints of one move (the start not counted); a longer list is refused.
  static constexpr std::size_t k_maxWaypoints = k_maxEntryWaypoints - 1;
  /// Characters of a gate input's name (its prefix and port number).
  static constexpr std::size_t k_gateNameChars = 40;

  CPrimitiveMoveWait();
  ~CPrimitiveMoveWait() override;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;

  QzvSt getZoneRadius(const std::vector<std::string>& words);
  QzvSt checkSizeConsistency();
  /// The job of an entry: hands the record's segments to the planner one at a
  /// time, each gated one once its input has the given value.
  QzvSt waypointAdder(EntryRecord& rec);
  /// Distance to the end of the planned path below which a gate may open:
  /// min(half the segment, the zone's size) + 0.06 m.
  [[nodiscard]] static QzvSt gateThreshold(double segmentLength, ZoneLevel zone, double* threshold);

  std::vector<std::string> m_zoneWords;
  std::vector<ZoneLevel> m_zoneLevels;
  std::vector<int> m_diPorts;
  std::vector<int> m_diValues;
  std::vector<bool> m_enableWait;
  std::vector<double> m_waitTimes;
  std::string m_inputPrefix;
  std::string m_ioModule;

  // Moves handed to the planner so far by the adder job of the current entry.
  int segmentsAdded() const {
    const EntryRecord* rec = currentRecord();
    return rec == nullptr ? 0 : rec->segmentsAdded.load(std::memory_order_acquire);
  }

protected:
  QzvSt fillEntryRecord(EntryRecord& rec) override;
  QzvSt preparePlanner(const EntryRecord& rec) override;
  QzvSt runEntryJob(EntryRecord& rec) override { return waypointAdder(rec); }

private:
  /// The cycle's side of a gate: the input the current entry's job waits on, read from
  /// this cycle's states into the entry's record (the job never reads the states).
  void publishGateInput(const QzvStateSet& states);
  /// The input of the gate at waypoint `j` of `rec` in `gpio`: 0, 1 or k_gateInputMissing (on the cycle).
  int readGateInput(const ParamSet* gpio, const EntryRecord& rec, std::size_t j);

  const ParamSet* m_entryGpio = nullptr;  // the inputs at entry (read at entry only)

  // The name of the gate input the cycle reads (storage taken at construction) and its waypoint.
  std::string m_gateName;
  int m_gateNameIndex = -1;
};

}  // namespace qzv
