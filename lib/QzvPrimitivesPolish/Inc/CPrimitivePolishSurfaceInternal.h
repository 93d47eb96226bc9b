#pragma once
// PolishSurfaceIn: polishes an area. Its path is a trajectory pattern file, or
// (with "areaPathPattern") a generated back-and-forth scan over the
// parallelogram of three corner coordinates ("rectangle", lines "rectSpacing"
// apart, along the first side) or an Archimedean spiral around the first of
// three coordinates out to the third ("spiral", "spiralSpacing" between turns,
// 5 degree steps, "spiralCloseWise"). Every generated waypoint presses with
// the target wrench built from "contactForce" on "contactAxisForce" and the
// two centre-of-pressure moments, at "contactLinearVel" and the zone
// "rectBlendZone". Entry, the preparation job, the approach segment, the
// cycle and termination are Polish's.
#include <array>
#include <string>

#include "CPrimitivePolish.h"

namespace qzv {

class CPrimitivePolishSurfaceInternal : public CPrimitivePolish {
public:
  static constexpr double k_waypointAcc = 2.0;
  /// Characters of a text input (path type, blend zone, coordinate reference) an entry copies without new storage.
  static constexpr std::size_t k_inputChars = 255;
  static constexpr double k_spiralSamplingAngle = 0.08726646259971647;  // 5 degrees
  static constexpr std::array<const char*, 6> k_axisNames{"x", "y", "z", "Rx", "Ry", "Rz"};

  CPrimitivePolishSurfaceInternal();
  ~CPrimitivePolishSurfaceInternal() override;

  QzvSt updateInputParams() override;
  QzvSt parseTrajectoryProto(const std::string& fileName, EntryRecord& rec) override;
  /// Puts `value` on the named axis of the target wrench and marks the axis force-controlled
  /// (an unknown name is reported and uses "x").
  QzvSt updateTargetWrench(double value, const std::string& axis);

  Vector6d m_targetWrench = Vector6d::Zero();
  double m_contactLinearVel = 0.0;
  bool m_areaPathPattern = false;
  std::string m_areaPathType;
  bool m_areaEnableOverWrite = false;
  std::array<QzvCoordinate, 3> m_rectPositions;
  std::string m_rectBlendZone;
  double m_rectSpacing = 0.0;
  std::array<QzvCoordinate, 3> m_spiralPositions;
  bool m_spiralCloseWise = false;
  double m_spiralSpacing = 0.0;

protected:
  /// The entry's hand-over, with the area inputs the job reads copied into the record's own.
  QzvSt fillEntryRecord(EntryRecord& rec) override;

private:
  /// The inputs of an entry that its job reads, one set per entry record (storage made at construction).
  struct AreaInputs {
    Vector6d targetWrench = Vector6d::Zero();
    double contactLinearVel = 0.0;
    bool areaPathPattern = false;
    std::string areaPathType;
    std::array<QzvCoordinate, 3> rectPositions;
    std::string rectBlendZone;
    double rectSpacing = 0.0;
    std::array<QzvCoordinate, 3> spiralPositions;
    bool spiralCloseWise = false;
    double spiralSpacing = 0.0;
  };
  std::array<AreaInputs, k_entryRecords> m_areaInputs;
};

}  // namespace qzv
