/*
 * Registers the polishing primitive with ILC under its type name; CPrimitivePolishIlcOn does the
 * work.
 */
#include "CPrimitivePolishILC.h"

namespace qzv {

CPrimitivePolishILC::CPrimitivePolishILC() : CPrimitivePolishIlcOn("POLISHILC") {}

}  // namespace qzv
