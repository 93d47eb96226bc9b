#pragma once
// Registration list of the polishing primitives. The program's main source
// file (and nothing else) includes it exactly once, beside the lists of the
// other primitive libraries.
#include "CPrimitiveMovePolish.h"
#include "CPrimitivePolish.h"
#include "CPrimitivePolishStiff.h"
#include "CPrimitiveRegistration.h"

QZV_REGISTER_PRIMITIVE("Polish", ::qzv::CPrimitivePolish, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PolishStiff", ::qzv::CPrimitivePolishStiff, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MovePolishCOP", ::qzv::CPrimitiveMovePolishCOP, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MovePolish", ::qzv::CPrimitiveMovePolish, PT_CLASS_PRIMITIVE);
