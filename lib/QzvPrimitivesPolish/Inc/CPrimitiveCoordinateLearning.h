#pragma once
// CoordinateLearning: locates a workpiece. A background job reads a taught
// path file (the reference workpiece) and a short edge path just learnt on the
// present one, matches the learnt path's curvature inside the taught one and
// outputs the planar rigid transformation that carries the taught path onto
// the learnt one ("transformation", world coordinate). The arm holds its
// posture meanwhile; "reachedTarget" rises once the transformation is known.
// No match (best correlation below "matchThreshold"), an unreadable file or a
// path the matcher refuses ends the job with a report; the last result stays.
//
// An entry never waits for the matching job of an earlier one nor shares
// anything with it: it copies what its job reads (both file names, the entry
// pose the paths are resolved from, the object pool and the matcher's
// settings) into a request slot no job holds (one per job token), cancels the
// earlier job and queues its own, which writes its transformation into that
// slot. The cycle takes only its own entry's result. The waypoint lists that
// parsing a file fills are the jobs' alone: this primitive's cycle never reads
// them, and the jobs of one primitive run one after another.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

  /// What one entry hands its matching job, written by the entry into a slot no
  /// job holds (its lease travels with the job) and read by that job alone.
  struct MatchRequest {
    std::array<char, k_maxFileName> taught{};
    std::array<char, k_maxFileName> edge{};
    std::size_t taughtLen = 0;
    std::size_t edgeLen = 0;
    QzvFrame pathStart;                   // the controlled point at entry: the paths resolve from it
    const QzvObjPool* objPool = nullptr;  // the entry's object pool
    QzvCoordResolver resolve;             // the entry's resolver (its object pool)
    double gaussianSigma = 1.0;
    double resampleDist = 0.001;          // m
    double matchThreshold = 0.0;
    std::string_view taughtName() const { return {taught.data(), taughtLen}; }
    std::string_view edgeName() const { return {edge.data(), edgeLen}; }
  };
  /// In the job: reads both paths of `request` (resolved from its entry pose),
  /// matches them with `matcher` under the request's settings and, when the
  /// learnt path is found, writes the transformation into *result.
  virtual QzvSt parseAndProcessTraj(const MatchRequest& request, TrajMatcher& matcher, QzvFrame* result);

  /// The matching job of the present activation has its result.
  bool done() const { return m_doneActivation.load(std::memory_order_acquire) == m_activation; }

  std::string m_taughtTrajFileName;
  std::string m_edgeLearntTrajFileName;
  double m_gaussianSigma = 1.0;
  double m_resampleDist = 0.001;
  double m_matchThreshold = 0.0;
  TrajMatcher m_matcher;     // the matcher each job starts from (a copy of its own)
  QzvFrame m_publishedPose;  // the cycle's copy of the last successful result ("transformation")
  bool m_finished = false;

private:
  /// An entry's request and what its job found.
  struct MatchSlot {
    MatchRequest request;
    QzvFrame result;  // written by the job before it marks its activation done
  };
  /// In the job: a trajectory file's waypoints as world poses, resolved from the request's entry pose.
  QzvSt readPath(const std::string& file, const MatchRequest& request, std::vector<QzvFrame>* poses);
  /// The matching job reads its two paths whole (its matching polls the exit's cancel).
  bool routeCancelled() const override { return false; }
  std::array<MatchSlot, PtJobSlots::k_maxSlots> m_slots;
  PtJobSlots m_slotLeases;
  std::size_t m_slot = 0;                          // the present entry's slot (control thread)
  std::uint64_t m_activation = 0;                  // the present entry's number (control thread)
  std::atomic<std::uint64_t> m_doneActivation{0};  // the entry whose job has written its slot's result
  PtBackgroundJob m_matchJob;  // declared last: ends before the members it writes go
};

}  // namespace qzv
