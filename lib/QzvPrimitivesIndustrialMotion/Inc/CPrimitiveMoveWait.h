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
  CPrimitiveMoveWait();
  ~CPrimitiveMoveWait() override;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt setupTpParams() override;

  QzvSt getZoneRadius(const std::vector<std::string>& words);
  QzvSt checkSizeConsistency();
  QzvSt waypointAdder(QzvStateSet states);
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

  // Moves handed to the planner so far by the adder job.
  int segmentsAdded() const { return m_segmentsAdded.load(std::memory_order_acquire); }

private:
  // Shared by the cycle and the adder job.
  std::atomic<int> m_timeoutIndex{0};
  std::atomic<bool> m_allSegmentsAdded{false};
  std::atomic<bool> m_terminate{false};
  std::atomic<int> m_segmentsAdded{0};
  // The commanded position for the adder's rest test (written by the cycle).
  std::array<std::atomic<double>, 3> m_cmdPos{};
};

}  // namespace qzv
