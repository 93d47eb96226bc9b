#pragma once
// One programmed move of a composed path (a line, an arc, a spline piece or
// half of a corner blend), or a piece of one. It owns its position and
// orientation segments.
#include <cstdint>

#include "QzvNameTables.h"
#include "SegmentBase.h"
#include "TrajectoryBlock.h"

namespace qzv {

enum class SegmentMoveType : std::int32_t { unknown = 0, moveLine, moveCircle, moveSpline, moveBlending };
inline constexpr NameTable<5> SegmentMoveTypeName{
    "SegmentMoveTypeName", {"unknown", "moveLine", "moveCircle", "moveSpline", "moveBlending"}};

class SegmentInfo {
public:
  SegmentInfo() = default;
  // A record of the two segments (owned by it) with the limits, zone and move type.
  SegmentInfo(SegmentBase* posSeg, SegmentBase* oriSeg, double vel, double acc, ZoneLevel zone, const Vector6d& wrench,
              SegmentMoveType moveType)
      : m_posSeg(posSeg),
        m_oriSeg(oriSeg),
        m_vel(vel),
        m_acc(acc),
        m_wrench(wrench),
        m_zoneLevel(zone),
        m_moveType(moveType) {}
  SegmentInfo(const SegmentInfo&) = delete;
  SegmentInfo& operator=(const SegmentInfo&) = delete;
  ~SegmentInfo();

  // A new record with copies of both segments restricted to the given
  // parameter ranges and the same limits, wrench, move type, zone and id; null
  // for a move type whose segments cannot be copied.
  SegmentInfo* createDividedSegInfo(double posU0, double posU1, double oriU0, double oriU1) const;

  SegmentBase* m_posSeg = nullptr;
  SegmentBase* m_oriSeg = nullptr;
  double m_vel = 0.0;
  double m_acc = 0.0;
  Vector6d m_wrench = Vector6d::Zero();
  bool m_continued = false;
  std::int32_t m_id = 0;
  ZoneLevel m_zoneLevel = ZoneLevel::ZFine;
  SegmentMoveType m_moveType = SegmentMoveType::unknown;
  SegmentInfo* m_prev = nullptr;
  SegmentInfo* m_next = nullptr;
  TrajectoryBlock* m_block = nullptr;
};

}  // namespace qzv
