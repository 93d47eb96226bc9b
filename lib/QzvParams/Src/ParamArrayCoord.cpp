#include "ParamArrayCoord.h"

namespace qzv {

ParamArrayCoord::ParamArrayCoord() {
  m_type = ParamType::ARRAY_COORD;
  m_dataDim = 9;
}

// A coordinate array's report of an index out of range keeps its own wording.
QzvSt ParamArrayCoord::getElt(const ParamBase* index, ParamBase* result) const {
  return Ops::getElt(*this, m_data, elementKind(), index, result, "index is out of range in paramter [{:s}]");
}

}  // namespace qzv
