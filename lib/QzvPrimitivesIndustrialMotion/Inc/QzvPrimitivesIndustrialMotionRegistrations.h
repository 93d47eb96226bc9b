#pragma once
// Registration list of the industrial motion primitives. The main source file
// of the program (and nothing else) includes it exactly once, beside the lists
// of the other primitive libraries; its objects register the names during
// static initialisation.
#include "CPrimitiveMoveJ.h"
#include "CPrimitiveMovePTP.h"
#include "CPrimitiveMotionPlanning.h"
#include "CPrimitiveTimeOptimalMoveJ.h"
#include "CPrimitiveMoveIK.h"
#include "CPrimitiveMoveL.h"
#include "CPrimitiveMoveLine.h"
#include "CPrimitiveMoveMicroLine.h"
#include "CPrimitiveComposedMove.h"
#include "CPrimitiveMoveC.h"
#include "CPrimitiveMoveLineESA.h"
#include "CPrimitiveComposedMoveHybrid.h"
#include "CPrimitiveMoveWait.h"
#include "CPrimitiveWaitersMotion.h"
#include "CPrimitiveRegistration.h"

QZV_REGISTER_PRIMITIVE("MoveJ", ::qzv::CPrimitiveMoveJ, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MovePTP", ::qzv::CPrimitiveMovePTP, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("TimeOptimalMoveJ", ::qzv::CPrimitiveTimeOptimalMoveJ, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveIK", ::qzv::CPrimitiveMoveIK, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveLine", ::qzv::CPrimitiveMoveLine, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveL", ::qzv::CPrimitiveMoveL, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move_micro_line", ::qzv::CPrimitiveMoveMicroLine, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("ComposedMove", ::qzv::CPrimitiveComposedMove, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveC", ::qzv::CPrimitiveMoveC, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveLineESA", ::qzv::CPrimitiveMoveLineESA, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveLESA", ::qzv::CPrimitiveMoveLESA, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("ComposedMoveHybrid", ::qzv::CPrimitiveComposedMoveHybrid, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveWait", ::qzv::CPrimitiveMoveWait, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("WaitersMotion", ::qzv::CPrimitiveWaitersMotion, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MotionPlanning", ::qzv::CPrimitiveMotionPlanning, PT_CLASS_PRIMITIVE);
