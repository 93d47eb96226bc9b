#include "ParamCoord.h"

namespace qzv {

ParamCoord::ParamCoord() {
  m_type = ParamType::COORD;
  m_dataDim = 9;
}

}  // namespace qzv
