#pragma once
// What the polishing primitives share: the force-control frame built from the
// commanded path (x along the tangent of the linear velocity, y along
// sign * (third row of the commanded rotation) x tangent, z = x * y), its
// publication in the command set, and the manual-mode TCP speed limit.
#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvPtSets.h"
#include "QzvRobotData.h"

namespace qzv::polish {

/// Below this length the side normal of the path is not defined.
inline constexpr double k_minNormalNorm = 0.00005;

/// The path frame [t n b] (world axes, as columns) of a commanded rotation R
/// and linear velocity v; false (frame unchanged) when v is zero or the side
/// normal is shorter than k_minNormalNorm (a zero sign included).
bool pathFrame(const Eigen::Matrix3d& R, const Eigen::Vector3d& v, double sign, Eigen::Matrix3d* tnb);

/// Publishes a force-control frame with rotation `rot` (relative to the tool) in the command set.
void publishForceFrame(QzvCmdSet* cmds, const Eigen::Matrix3d& rot);
/// The command set's force-frame flag lowered and its frame the identity.
void resetForceFrame(QzvCmdSet* cmds);

/// The manual-mode TCP speed limit: the manual speed scale times the manual TCP speed limit.
double manualTcpSpeedLimit(const QzvRobotData& data);

}  // namespace qzv::polish
