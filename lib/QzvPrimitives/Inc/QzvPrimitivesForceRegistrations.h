#pragma once
// Registration list of the contact and force primitives. The main source file
// of the program (and nothing else) includes it exactly once, beside the lists
// of the other primitive libraries; its objects register the names during
// static initialisation. A second inclusion in the same program registers the
// names twice, which stops the program at start-up with "register <name>".
#include "CPrimitiveCartFloating.h"
#include "CPrimitiveCartFloatingSoft.h"
#include "CPrimitiveCartImpedanceFloating.h"
#include "CPrimitiveRegistration.h"

QZV_REGISTER_PRIMITIVE("CartFloating", ::qzv::CPrimitiveCartFloating, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("CartFloatingSoft", ::qzv::CPrimitiveCartFloatingSoft, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("CartImpedanceFloating", ::qzv::CPrimitiveCartImpedanceFloating, PT_CLASS_PRIMITIVE);
