#pragma once
// Registration list of the demonstration primitives. The program's main
// source file (and nothing else) includes it exactly once.
#include "CPrimitiveMPCBallBalancing.h"
#include "CPrimitiveRegistration.h"

QZV_REGISTER_PRIMITIVE("BallBalance", ::qzv::CPrimitiveMPCBallBalancing, PT_CLASS_PRIMITIVE);
