/*
 * Keeps the address of the given parameter set, not a copy.
 */
#include "CPrimitiveSemanticPlanning.h"

namespace qzv {

QzvSt CPrimitiveSemanticPlanning::setPrimitiveParameterSet(const PtParamsSet& params) {
  m_ptParamsSet = &params;
  return QZV_OK;
}

}  // namespace qzv
