/*
 * Registers the stiff polishing primitive with ILC under its type name.
 */
#include "CPrimitivePolishStiffILC.h"

namespace qzv {

CPrimitivePolishStiffILC::CPrimitivePolishStiffILC() : CPrimitivePolishIlcOn("POLISHSTIFFILC") {}

}  // namespace qzv
