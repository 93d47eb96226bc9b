#pragma once
// Finds by touch the pose of a sleeve that a carried pin fits into: pushes the
// pin along one TCP axis ("insertDir") until "targetForce" is reached while
// yielding sideways to lateral forces, then rocks the TCP about the two other
// axes, one after the other, between the orientations where contact moments
// (or "rotationAng") stop it, settling midway; two passes make the pose
// located. The pose is the output "locationPose" and, at exit, the file
// "LocatedPinPose.txt" of the calibration folder (x y z qw qx qy qz, each
// followed by a space), from which "usePreviousResult" reloads it instead.
// A force above "safetyForce" ends the search. execute allocates nothing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskHybridCtrl.h"

namespace qzv {

class CPrimitivePinLocator : public CPrimitiveBase {
public:
  static constexpr char k_fileName[] = "LocatedPinPose.txt";
  static constexpr double k_rotSpeed = 0.2617993877991494;      // 15 deg/s
  static constexpr double k_rotSpeedSlow = 0.17453292519943295; // 10 deg/s, robot models 3 and 4
  static constexpr double k_lateralDeadband = 2.0;               // N
  static constexpr double k_contactMoment = 3.0;                 // Nm

  CPrimitivePinLocator();
  ~CPrimitivePinLocator() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateOutputParams() override;

  QzvSt positionAlignment(const QzvStateSet& states);
  QzvSt rotationSearch(const QzvStateSet& states);

  /// The file's text: seven numbers, each followed by one space, no line end.
  static std::string poseText(const QzvFrame& pose);
  /// Seven whitespace-separated numbers; fewer (or a non-finite one) fail.
  static QzvSt parsePoseText(const std::string& text, QzvFrame* pose);

  Eigen::Vector3d m_insertDir = Eigen::Vector3d::UnitZ();
  double m_targetForce = 0.0;
  double m_safetyForce = 0.0;
  QzvFrame m_targetPose;
  CTaskHybridCtrl* m_hybridTask = nullptr;
  std::int32_t m_forceSelection[6] = {0, 0, 0, 0, 0, 0};
  double m_wrenchTarget[6] = {0, 0, 0, 0, 0, 0};
  bool m_aligned = false;
  bool m_rotationStarted = false;
  bool m_secondPass = false;
  QzvFrame m_locatedPose;
  int m_rotSign[3] = {0, 0, 0};
  int m_reversals[3] = {0, 0, 0};
  double m_angle[3] = {0, 0, 0};
  double m_lastReversalAngle[3] = {0, 0, 0};
  double m_range[3] = {0, 0, 0};
  double m_rotationLimit = 0.0;  // rad
  bool m_usePreviousResult = false;
  double m_rotSpeedUsed = k_rotSpeed;

  /// Located: set by the cycle, or by the loading job (published with release).
  bool located() const { return m_located.load(std::memory_order_acquire); }
  bool aligned() const { return m_aligned || m_loadedAligned.load(std::memory_order_acquire); }

private:
  /// The loaded pose and flags of a reload run; the job owns it while it runs.
  struct LoadJob {
    QzvFrame pose;
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
  };
  std::shared_ptr<LoadJob> m_load;
  std::atomic<bool> m_located{false};
  std::atomic<bool> m_loadedAligned{false};
  std::string m_filePath;
};

}  // namespace qzv
