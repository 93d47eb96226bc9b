#pragma once
// Builds the blend of one corner: a position and an orientation transition for
// a Cartesian corner, or a joint transition whose extent is measured at the TCP
// for a corner of a joint path; and samples a whole joint path with zones.
// The transitions it creates belong to the caller, with the pieces they join.
#include <vector>

#include "QzvNameTables.h"
#include "TransitionJntSegment.h"
#include "TransitionOriSegment.h"
#include "TransitionPosSegment.h"

namespace qzv {

class QzvDynamicsBase;

class TransitionCreater {
public:
  TransitionCreater() = default;
  explicit TransitionCreater(QzvDynamicsBase* model) : dynamics(model) {}
  virtual ~TransitionCreater() = default;

  // Cartesian corner between position pieces A, B and orientation pieces C, D.
  QzvSt initialize(SegmentBase* posA, SegmentBase* posB, SegmentBase* oriC, SegmentBase* oriD, ZoneLevel level);
  // Joint corner between two joint pieces; needs the robot model.
  QzvSt initialize(SegmentBase* jnt1, SegmentBase* jnt2, ZoneLevel level);
  // Blends every corner of a chain of joint pieces and samples the result.
  QzvSt computeSampledWayPts(const std::vector<SegmentBase*>& segments, const std::vector<ZoneLevel>& levels,
                             double step, std::vector<Eigen::VectorXd>* wayPts);

  TransitionPosSegment* posTransition = nullptr;
  TransitionOriSegment* oriTransition = nullptr;
  TransitionJntSegment* jntTransition = nullptr;
  std::vector<TransitionJntSegment*> jntTransitions;
  QzvDynamicsBase* dynamics = nullptr;
};

}  // namespace qzv
