#pragma once
// Curve pieces the feed-rate tests build.
#include <Eigen/Core>

#include "CurvePiece.h"

namespace qzv::feedtest {

// A straight joint-space piece from a to b, ending as type says.
inline CurvePiece jointLine(const Eigen::VectorXd& a, const Eigen::VectorXd& b, EndPointType type = k_endPtNone) {
  CurvePiece c;
  c.m_curveType = k_curveLinearJoint;
  c.m_endPtType = type;
  c.m_startPt = a;
  c.m_endPt = b;
  return c;
}

}  // namespace qzv::feedtest
