#pragma once
// PathDetector: asks the vision/AI computer for a family of objects named by a
// prefix and an index (cup0, cup1, ...), takes their poses in index order from
// the scene-object pool and writes them as a trajectory pattern file under
// "specs/trajectory/", each point with the given speed, wrench and zone.
#include <array>
#include <cstddef>
#include <string>

#include "CPrimitiveDetector.h"
#include "QzvTrajectoryParam.h"

namespace qzv {

inline constexpr const char* k_pathFileSubDir = "specs/trajectory/";

class CPrimitivePathDetector : public CPrimitiveDetector {
public:
  /// Longest object name prefix (before the number); a longer one is refused.
  static constexpr std::size_t k_maxPrefix = 200;

  CPrimitivePathDetector();
  ~CPrimitivePathDetector() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt writePathToFile();
  /// The zone of the recorded points: the largest zone level whose size (mm) does not exceed pathCurvature (m).
  static std::string zoneForCurvature(double curvature);

  QzvTrajectoryParam m_traj;
  std::string m_pathFileName;
  std::string m_prefix;
  Vector6d m_pathWrench = Vector6d::Zero();
  double m_pathVel = 0.0;
  double m_pathCurvature = 0.0;
  bool m_pathGenerated = false;
  bool m_useDefaultSeed = false;

private:
  std::array<char, k_maxPrefix + 12> m_objectName{};  // prefix and number of the object looked up
};

}  // namespace qzv
