#pragma once
// CoordinateLearning: locates a workpiece. A background job reads a taught
// path file (the reference workpiece) and a short edge path just learnt on the
// present one, matches the learnt path's curvature inside the taught one and
// outputs the planar rigid transformation that carries the taught path onto
// the learnt one ("transformation", world coordinate). The arm holds its
// posture meanwhile; "reachedTarget" rises once the transformation is known.
// No match (best correlation below "matchThreshold"), an unreadable file or a
// path the matcher refuses ends the job with a report; the last result stays.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "CPrimitivePolish.h"
#include "QzvPtMotionCommon.h"
#include "TrajMatcher.h"

namespace qzv {

class CPrimitiveCoordinateLearning : public CPrimitivePolish {
public:
  /// Longest path file name the entry hands to its matching job; a longer one fails the entry.
  static constexpr std::size_t k_maxFileName = 255;

  CPrimitiveCoordinateLearning();
  ~CPrimitiveCoordinateLearning() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;
  virtual QzvSt parseAndProcessTraj(const std::string& taughtFile, const std::string& edgeFile, TrajMatcher& matcher);

  /// The matching job of the present activation has its result.
  bool done() const { return m_doneActivation.load(std::memory_order_acquire) == m_activation; }

  std::string m_taughtTrajFileName;
  std::string m_edgeLearntTrajFileName;
  double m_gaussianSigma = 1.0;
  double m_resampleDist = 0.001;
  double m_matchThreshold = 0.0;
  TrajMatcher m_matcher;
  QzvFrame m_resultPose;     // written by the job
  QzvFrame m_publishedPose;  // the cycle's copy of the last successful result ("transformation")
  bool m_finished = false;

private:
  /// What an entry hands its matching job: both names, written by the entry into
  /// a slot no job holds (its lease travels with the job) and read by the job.
  struct MatchNames {
    std::array<char, k_maxFileName> taught{};
    std::array<char, k_maxFileName> edge{};
    std::size_t taughtLen = 0;
    std::size_t edgeLen = 0;
  };
  /// Reads a trajectory file's waypoints as world poses.
  QzvSt readPath(const std::string& file, std::vector<QzvFrame>* poses);
  std::array<MatchNames, PtJobSlots::k_maxSlots> m_requestNames;
  PtJobSlots m_requestSlots;
  std::uint64_t m_activation = 0;                // the present entry's number (control thread)
  std::uint64_t m_jobActivation = 0;             // the running job's entry number (jobs run one at a time)
  std::atomic<std::uint64_t> m_doneActivation{0};  // the entry whose job has published m_resultPose
  PtBackgroundJob m_matchJob;  // declared last: ends before the members it writes go
};

}  // namespace qzv
