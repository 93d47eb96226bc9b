#pragma once
// Contour following and the two primitives built on it. The tool is pressed
// against an object along the contact direction (force controlled by the
// hybrid task) and advances at a constant speed along the contour direction;
// every cycle both directions turn together about the plane normal so that
// the tool follows a curved or cornered outline.
//
// CPrimitiveObjContourILC learns, over several runs, the turn each point of
// the outline needs and stores the outline as an object-contour calibration
// record; CPrimitiveObjContourFixed replays such a record as feed-forward.
#include <Eigen/Core>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CPrimitiveBase.h"
#include "LpfButterworth.h"
#include "QzvFrame.h"
#include "QzvObjContourPoint.h"

namespace qzv {

class CTaskHybridCtrl;

class CPrimitiveObjContour : public CPrimitiveBase {
public:
  CPrimitiveObjContour();
  /// Also sets the filter up once, so that its set-up at entry reuses its storage.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// The filtered turn of the contour frame for this cycle (replaced by the learning primitives).
  virtual QzvSt contactDirAdjustAngCalc(const QzvStateSet& states);
  QzvSt updateContourDir();
  QzvSt computeDesiredPose(const QzvStateSet& states);

  /// Distance between a and b within the contour plane (along Rd c and Rd t).
  double inPlaneDistance(const Eigen::Vector3d& a, const Eigen::Vector3d& b) const;

  Eigen::Vector3d m_contactDir = Eigen::Vector3d::UnitX();
  Eigen::Vector3d m_contourDir = Eigen::Vector3d::UnitY();
  Eigen::Matrix3d m_contourFrame = Eigen::Matrix3d::Identity();
  double m_targetForce = 0.0;
  double m_contourVel = 0.0;
  double m_safetyForce = 0.0;
  double m_contactForceThres = 0.0;
  double m_targetForceInFreeSpace = 0.0;
  double m_terminateDuration = 0.0;
  double m_maxAdjustAngVel = 0.0;
  double m_maxAdjustAngInFreeSpace = 0.0;
  QzvFrame m_desiredPose;
  QzvFrame m_flangeInTcp;
  CTaskHybridCtrl* m_hybridTask = nullptr;
  double m_freeSpaceTime = 0.0;
  double m_freeSpaceAdjust = 0.0;
  LpfButterworth<double> m_adjustFilter;
  double m_adjustAngle = 0.0;
  double m_contourAngle = 0.0;  // deg
  double m_contourDis = 0.0;    // m

  static constexpr double k_tangentDeadband = 5.0;  // N
  static constexpr double k_maxPoseError = 0.1;     // m

protected:
  /// The force frame relative to the flange: rotation Rft * Rc, zero offset.
  void updateForceFrame();
};

class CPrimitiveObjContourILC : public CPrimitiveObjContour {
public:
  /// What the write job reports back; shared with the job so it may outlive the primitive.
  struct WriteResult {
    std::atomic<bool> finished{true};
    std::atomic<bool> failed{false};
  };

  CPrimitiveObjContourILC();
  /// Also reserves the room of the learned contour (k_contourReserve points), so that no entry allocates.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt contactDirAdjustAngCalc(const QzvStateSet& states) override;
  bool withinResolution(const Eigen::Vector3d& a, const Eigen::Vector3d& b) const;
  QzvSt updateILCContourPoint(const QzvStateSet& states);
  /// Writes a copy of the learned contour into the directory (the task-pool job's body).
  static QzvSt writeContourToFile(const std::vector<QzvObjContourPoint>& points, double resolution,
                                  const std::string& dir);

  double m_contourResolution = 0.0;
  int m_iterationCount = 0;
  int m_learnIterations = 0;
  std::vector<QzvObjContourPoint> m_contourPts;
  std::size_t m_curPt = 0;
  std::vector<double> m_angleSamples;
  Eigen::Vector3d m_lastPt = Eigen::Vector3d::Zero();
  bool m_ffPending = false;
  bool m_filePending = true;
  std::shared_ptr<WriteResult> m_writeResult = std::make_shared<WriteResult>();

  /// Room reserved for the angle samples collected between two points.
  static constexpr std::size_t k_sampleReserve = 200000;
  /// Largest number of points of a learned contour (one per resolution step).
  static constexpr std::size_t k_contourReserve = 100000;
};

class CPrimitiveObjContourFixed : public CPrimitiveObjContour {
public:
  /// The contour handed over by the read job: complete once ready is set.
  struct LoadedContour {
    std::vector<QzvObjContourPoint> points;
    double resolution = 0.0;
    std::atomic<bool> ready{false};
  };

  CPrimitiveObjContourFixed();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt contactDirAdjustAngCalc(const QzvStateSet& states) override;
  double ptsDisInContourPlane(const Eigen::Vector3d& a, const Eigen::Vector3d& b) const;
  QzvSt checkFFContourPt(const QzvStateSet& states);
  /// Reads the record into the hand-over (the task-pool job's body).
  static QzvSt readContourFromFile(const std::string& path, LoadedContour& out);

  double m_contourResolution = 0.0;
  std::string m_contourFile;
  std::vector<QzvObjContourPoint> m_contourPts;
  std::size_t m_curPt = 0;
  bool m_ffPending = false;
  std::shared_ptr<LoadedContour> m_loading;
};

}  // namespace qzv
