/*
 * Formats the one refusal that enter and execute of CPrimitiveUnavailable share, naming the
 * primitive.
 */
#include "CPrimitiveUnavailable.h"

namespace qzv {

QzvSt refuseUnavailablePrimitive(const CPrimitiveBase& pt) {
  return _QZV_ERROR_UI(QZV_FAULT, "primitive [{:s}] ({:s}) is not available: this system does not provide its behaviour",
                       pt.getPtName(), pt.getTypeName());
}

}  // namespace qzv
