/*
 * Binds text names to primitive classes, one macro call per name, with no logic of its own.
 * Several names may lead to the same class, so a name does not identify a class by itself. The
 * class declarations must come from the headers included above, because each macro call refers to
 * its class directly. The third argument gives the kind, which is PT_CLASS_PRIMITIVE except for
 * two entries of kind PT_CLASS_MACRO.
 */
#pragma once
// Registration list of the primitives of this library. The main source file of
// the program (and nothing else) includes it exactly once, beside the lists of
// the other primitive libraries; its objects register the names during static
// initialisation.
#include "CPrimitiveDetectMove.h"
#include "CPrimitiveDetector.h"
#include "CPrimitiveHome.h"
#include "CPrimitiveJointStep.h"
#include "CPrimitiveMove.h"
#include "CPrimitiveMoveCam.h"
#include "CPrimitiveMoveHybrid.h"
#include "CPrimitiveMoveJointSpace.h"
#include "CPrimitiveMoveJointSpaceILC.h"
#include "CPrimitiveMoveJointSpacePVAT.h"
#include "CPrimitiveMoveOptRed.h"
#include "CPrimitiveMoveSpline.h"
#include "CPrimitiveMoveStopStart.h"
#include "CPrimitiveNavigation.h"
#include "CPrimitivePathDetector.h"
#include "CPrimitiveReady.h"
#include "CPrimitiveSetCartPath.h"
#include "CPrimitiveSetConfigs.h"
#include "CPrimitiveSetPath.h"
#include "CPrimitiveVisualServo.h"
#include "CPrimitiveRegistration.h"

QZV_REGISTER_PRIMITIVE("Home", ::qzv::CPrimitiveHome, PT_CLASS_PRIMITIVE);
// CPrimitiveReady serves three names, this one and the two cartHold names, so a change to that
// class reaches all three.
QZV_REGISTER_PRIMITIVE("ready", ::qzv::CPrimitiveReady, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("cartHoldStiff", ::qzv::CPrimitiveReady, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("cartHoldSoft", ::qzv::CPrimitiveReady, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("moveCam", ::qzv::CPrimitiveMoveCam, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move_jntspace", ::qzv::CPrimitiveMoveJointSpace, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveJntSpacePvat", ::qzv::CPrimitiveMoveJointSpacePVAT, PT_CLASS_PRIMITIVE);
// CPrimitiveMove stands behind four names: move, move_gaincap and the two MoveImpedance names. A
// change made for one of them has to hold for the others as well.
QZV_REGISTER_PRIMITIVE("move", ::qzv::CPrimitiveMove, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move_gaincap", ::qzv::CPrimitiveMove, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveImpedanceOpenLoop", ::qzv::CPrimitiveMove, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveImpedanceCloseLoop", ::qzv::CPrimitiveMove, PT_CLASS_PRIMITIVE);
// This class has no header of its own name in the list above; its declaration arrives through one
// of the other includes, as does that of CPrimitiveSetHybridPath.
QZV_REGISTER_PRIMITIVE("move_noredundancy", ::qzv::CPrimitiveMoveNoRedundancy, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("jointstep", ::qzv::CPrimitiveJointStep, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("movespline", ::qzv::CPrimitiveMoveSpline, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("setcartpath", ::qzv::CPrimitiveSetCartPath, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("setconfigs", ::qzv::CPrimitiveSetConfigs, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("setpath", ::qzv::CPrimitiveSetPath, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("detector", ::qzv::CPrimitiveDetector, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveHybrid", ::qzv::CPrimitiveMoveHybrid, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("SetHybridPath", ::qzv::CPrimitiveSetHybridPath, PT_CLASS_PRIMITIVE);
// One of the two macro entries. The prefix is written with a hyphen here and with an underscore in
// MACRO_DetectMove, so the names must be copied exactly.
QZV_REGISTER_PRIMITIVE("MACRO-MoveJointSpaceILC", ::qzv::CPrimitiveMoveJointSpaceILC, PT_CLASS_MACRO);
QZV_REGISTER_PRIMITIVE("MoveStopStart", ::qzv::CPrimitiveMoveStopStart, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("pathdetector", ::qzv::CPrimitivePathDetector, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MACRO_DetectMove", ::qzv::CPrimitiveDetectMove, PT_CLASS_MACRO);
QZV_REGISTER_PRIMITIVE("visualServo", ::qzv::CPrimitiveVisualServo, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveOptRed", ::qzv::CPrimitiveMoveOptRed, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("Navigation", ::qzv::CPrimitiveNavigation, PT_CLASS_PRIMITIVE);
