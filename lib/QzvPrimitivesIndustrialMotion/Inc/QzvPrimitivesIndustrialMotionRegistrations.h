#pragma once
// Registration list of the industrial motion primitives. The main source file
// of the program (and nothing else) includes it exactly once, beside the lists
// of the other primitive libraries; its objects register the names during
// static initialisation.
#include "CPrimitiveMoveJ.h"
#include "CPrimitiveMovePTP.h"
#include "CPrimitiveTimeOptimalMoveJ.h"
#include "CPrimitiveMoveIK.h"
#include "CPrimitiveMoveL.h"
#include "CPrimitiveMoveLine.h"
#include "CPrimitiveRegistration.h"

QZV_REGISTER_PRIMITIVE("MoveJ", ::qzv::CPrimitiveMoveJ, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MovePTP", ::qzv::CPrimitiveMovePTP, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("TimeOptimalMoveJ", ::qzv::CPrimitiveTimeOptimalMoveJ, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveIK", ::qzv::CPrimitiveMoveIK, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveLine", ::qzv::CPrimitiveMoveLine, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveL", ::qzv::CPrimitiveMoveL, PT_CLASS_PRIMITIVE);
