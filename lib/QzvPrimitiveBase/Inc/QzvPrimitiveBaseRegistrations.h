#pragma once
// Registration list of the built-in primitives. The main source file of the
// program (and nothing else) includes it exactly once, beside the lists of the
// other primitive libraries; its objects then register the names during static
// initialisation, before the entry point. Including it in a second source file
// of the same program registers the names twice, which stops the program at
// start-up with "register <name>".
#include "CPrimitiveFlow.h"
#include "CPrimitiveHold.h"
#include "CPrimitiveRegistration.h"
#include "CPrimitiveStop.h"

QZV_REGISTER_PRIMITIVE("stop", ::qzv::CPrimitiveStop, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("End", ::qzv::CPrimitiveEnd, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("Hold", ::qzv::CPrimitiveHold, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("Fault", ::qzv::CPrimitiveFault, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("GoTo", ::qzv::CPrimitiveGoTo, PT_CLASS_PRIMITIVE);
