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

#include <array>
#include <atomic>
#include <cstdint>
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
  /// The outcome of the last write of the learned contour.
  enum class WriteOutcome { None, Pending, Written, Failed, Dropped };

  CPrimitiveObjContourILC();
  /// Also reserves the room of the learned contour and of its write (k_contourReserve
  /// points each), so that no entry or exit allocates.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt contactDirAdjustAngCalc(const QzvStateSet& states) override;
  bool withinResolution(const Eigen::Vector3d& a, const Eigen::Vector3d& b) const;
  QzvSt updateILCContourPoint(const QzvStateSet& states);
  /// Writes the learned contour into the directory (the task-pool job's body).
  static QzvSt writeContourToFile(const std::vector<QzvObjContourPoint>& points, double resolution,
                                  const std::string& dir);
  /// What became of the last write queued (None: none was).
  WriteOutcome lastWriteOutcome() const;
  /// A write job still holds the write's record (queued or running).
  bool writeBusy() const { return m_write->busy.load(std::memory_order_acquire); }

  double m_contourResolution = 0.0;
  int m_iterationCount = 0;
  int m_learnIterations = 0;
  std::vector<QzvObjContourPoint> m_contourPts;
  std::size_t m_curPt = 0;
  std::vector<double> m_angleSamples;
  Eigen::Vector3d m_lastPt = Eigen::Vector3d::Zero();
  bool m_ffPending = false;
  bool m_filePending = true;

  /// Room reserved for the angle samples collected between two points.
  static constexpr std::size_t k_sampleReserve = 200000;
  /// Largest number of points of a learned contour (one per resolution step).
  static constexpr std::size_t k_contourReserve = 100000;
  /// Calibration directories up to this length are handed to the write without allocating.
  static constexpr std::size_t k_heldDirChars = 1024;

private:
  /// What a write job writes: a copy of the contour and where it goes, filled by the
  /// cycle while no job holds it. Shared, so that a job the pool still holds outlives
  /// the primitive.
  struct ContourWrite {
    std::vector<QzvObjContourPoint> points;
    double resolution = 0.0;
    std::string dir;
    std::uint64_t run = 0;          // the write the record holds
    std::atomic<bool> busy{false};  // a queued or running job holds it
    std::atomic<std::uint64_t> written{0}, failed{0};  // the last write done, or failed
    std::atomic<std::uint64_t> dropped{0};  // the last write whose job was destroyed before it ran
  };
  /// When the write job goes: a write that neither wrote nor failed was dropped.
  struct MarkDropped {
    void operator()(ContourWrite& w) const noexcept {
      const std::uint64_t run = w.run;
      if (w.written.load(std::memory_order_acquire) != run && w.failed.load(std::memory_order_acquire) != run)
        w.dropped.store(run, std::memory_order_release);
    }
  };
  /// Cycle: a failed or dropped earlier write makes the contour pending again.
  void takeWriteOutcome();
  /// Cycle: the contour copied into the write's record and its job queued.
  [[nodiscard]] QzvSt queueWrite();

  std::shared_ptr<ContourWrite> m_write = std::make_shared<ContourWrite>();
  std::uint64_t m_writeRun = 0;  // the last write queued
  bool m_writeOutstanding = false;  // its outcome is not taken yet
};

class CPrimitiveObjContourFixed : public CPrimitiveObjContour {
public:
  /// The contour read for one entry: filled by its read job, taken by the cycle once
  /// `ready` names that entry. Shared, so that a job the pool still holds outlives the
  /// primitive.
  struct LoadedContour {
    std::string path;  // filled by the cycle while no job holds the record
    std::vector<QzvObjContourPoint> points;
    double resolution = 0.0;
    std::uint64_t entry = 0;                // the entry whose read the record holds
    std::atomic<std::uint64_t> wanted{0};   // the cycle's current entry: a read for an earlier one is skipped
    std::atomic<bool> busy{false};          // a queued or running job holds it
    std::atomic<std::uint64_t> read{0};     // the last entry whose job read (or failed to read) the file
    std::atomic<std::uint64_t> ready{0};    // the last entry whose points are in the record
    std::atomic<std::uint64_t> dropped{0};  // the last entry whose read job was destroyed before it read
  };

  CPrimitiveObjContourFixed();
  /// Also gives the file name and the read's path their room, so that no entry allocates.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt contactDirAdjustAngCalc(const QzvStateSet& states) override;
  double ptsDisInContourPlane(const Eigen::Vector3d& a, const Eigen::Vector3d& b) const;
  QzvSt checkFFContourPt(const QzvStateSet& states);
  /// Reads the record into the hand-over's points and resolution (the task-pool job's body).
  static QzvSt readContourFromFile(const std::string& path, LoadedContour& out);
  /// The read of the current entry has ended with its points in the hand-over (or taken).
  bool contourRead() const { return m_records[m_current]->ready.load(std::memory_order_acquire) == m_entry; }

  double m_contourResolution = 0.0;
  std::string m_contourFile;
  std::vector<QzvObjContourPoint> m_contourPts;
  std::size_t m_curPt = 0;
  bool m_ffPending = false;

  /// File names and calibration paths up to this length are taken at entry without allocating.
  static constexpr std::size_t k_heldPathChars = 1024;

private:
  /// When the read job goes: a read that never came to the file was dropped.
  struct MarkDropped {
    void operator()(LoadedContour& c) const noexcept {
      if (c.read.load(std::memory_order_acquire) != c.entry) c.dropped.store(c.entry, std::memory_order_release);
    }
  };
  /// Cycle: the read of the current entry queued into a record no job holds; none is
  /// queued while both are held (a later cycle queues it).
  [[nodiscard]] QzvSt queueRead();

  // Two records: an entry made while the read of the entry before is still with the
  // pool reads its own file at once into the other one.
  std::array<std::shared_ptr<LoadedContour>, 2> m_records{std::make_shared<LoadedContour>(),
                                                          std::make_shared<LoadedContour>()};
  std::size_t m_current = 0;     // the record of the present entry's read
  std::uint64_t m_entry = 0;     // the present entry's number
  bool m_readPending = false;    // the read waits for an earlier entry's job to let the record go
  bool m_dropReported = false;   // the present entry's dropped read was reported
};

}  // namespace qzv
