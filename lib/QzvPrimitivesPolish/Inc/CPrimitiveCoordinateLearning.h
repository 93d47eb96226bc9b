#pragma once
// CoordinateLearning: locates a workpiece. A background job reads a taught
// path file (the reference workpiece) and a short edge path just learnt on the
// present one, matches the learnt path's curvature inside the taught one and
// outputs the planar rigid transformation that carries the taught path onto
// the learnt one ("transformation", world coordinate). The arm holds its
// posture meanwhile; "reachedTarget" rises once the transformation is known.
// No match (best correlation below "matchThreshold"), an unreadable file or a
// path the matcher refuses ends the job with a report; the last result stays.
#include <atomic>
#include <string>

#include "CPrimitivePolish.h"
#include "TrajMatcher.h"

namespace qzv {

class CPrimitiveCoordinateLearning : public CPrimitivePolish {
public:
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

  bool done() const { return m_done.load(std::memory_order_acquire); }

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
  /// Reads a trajectory file's waypoints as world poses.
  QzvSt readPath(const std::string& file, std::vector<QzvFrame>* poses);
  std::atomic<bool> m_done{false};
  PtBackgroundJob m_matchJob;  // declared last: ends before the members it writes go
};

}  // namespace qzv
