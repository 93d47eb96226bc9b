#pragma once
// Registration list of the primitives of this library. The main source file of
// the program (and nothing else) includes it exactly once, beside the lists of
// the other primitive libraries; its objects register the names during static
// initialisation.
#include "CPrimitiveHome.h"
#include "CPrimitiveMove.h"
#include "CPrimitiveMoveCam.h"
#include "CPrimitiveMoveJointSpace.h"
#include "CPrimitiveMoveJointSpacePVAT.h"
#include "CPrimitiveReady.h"
#include "CPrimitiveRegistration.h"

QZV_REGISTER_PRIMITIVE("Home", ::qzv::CPrimitiveHome, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("ready", ::qzv::CPrimitiveReady, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("cartHoldStiff", ::qzv::CPrimitiveReady, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("cartHoldSoft", ::qzv::CPrimitiveReady, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("moveCam", ::qzv::CPrimitiveMoveCam, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move_jntspace", ::qzv::CPrimitiveMoveJointSpace, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveJntSpacePvat", ::qzv::CPrimitiveMoveJointSpacePVAT, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move", ::qzv::CPrimitiveMove, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move_gaincap", ::qzv::CPrimitiveMove, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveImpedanceOpenLoop", ::qzv::CPrimitiveMove, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveImpedanceCloseLoop", ::qzv::CPrimitiveMove, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move_noredundancy", ::qzv::CPrimitiveMoveNoRedundancy, PT_CLASS_PRIMITIVE);
