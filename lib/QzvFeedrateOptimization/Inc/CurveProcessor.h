#pragma once
// Preparation of the joint-space path of the feed-rate optimiser: cusp test,
// cutting, splitting, corner blends and the rest regions at the start and end
// of a motion. Free functions without state.
#include <vector>

#include <Eigen/Core>

#include "CurvePiece.h"
#include "QzvNameTables.h"
#include "QzvStatus.h"
#include "TrajectoryOptConfig.h"

namespace qzv {

class QzvDynamicsBase;

// Largest number of samples of a rest profile (start or end of a motion) and of
// parts one piece is split into; larger counts are refused before allocating.
inline constexpr int k_maxRestProfileSamples = 1000000;
inline constexpr int k_maxSplitParts = 100000;

// True when the path turns back by more than 180 - thresholdDeg degrees
// between the exit tangent of first and the entry tangent of second.
bool _IsCusp(const CurvePiece& first, const CurvePiece& second, double thresholdDeg);

// Column i of r1dt = column i of dq times sd(i).
void _ComputeR1Dt(const Eigen::MatrixXd& dq, const Eigen::VectorXd& sd, Eigen::MatrixXd* r1dt);
// Column i of r2dt = ddq column i * sd(i)^2 + dq column i * sdd(i).
void _ComputeR2Dt(const Eigen::MatrixXd& ddq, const Eigen::MatrixXd& dq, const Eigen::VectorXd& sd,
                  const Eigen::VectorXd& sdd, Eigen::MatrixXd* r2dt);

// target = source restricted to its local interval [a, b].
QzvSt _CutCurve(const CurvePiece& source, double a, double b, CurvePiece* target);

// Appends source to curves, whole or in n equal parameter parts so that no
// part is longer than about maxLength.
QzvSt _SplitCurve(const CurvePiece& source, double maxLength, std::vector<CurvePiece>* curves);

// Rounds the corner between first and second within the Cartesian radius of
// the zone level: the shortened first piece, the two halves of the blend and
// the shortened second piece. Changes the model's kinematic state.
QzvSt _CreateBlendCurve(CurvePiece& first, CurvePiece& second, QzvDynamicsBase* dyn, ZoneLevel zone,
                        CurvePiece* firstOut, CurvePiece* blendHead, CurvePiece* blendTail, CurvePiece* secondOut);

// Splits off the part covered while starting from rest (start) or coming to
// rest (end) and times it by a constant-jerk profile.
QzvSt _CutCurveStart(const CurvePiece& source, const TrajectoryOptConfig& cfg, CurvePiece* startPart,
                     CurvePiece* rest);
QzvSt _CutCurveEnd(const CurvePiece& source, const TrajectoryOptConfig& cfg, CurvePiece* front,
                   CurvePiece* endPart);

}  // namespace qzv
