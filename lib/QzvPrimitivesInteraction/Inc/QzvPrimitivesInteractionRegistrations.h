/*
 * Ties the names that specifications and plan nodes use to the classes the primitive factory makes
 * for them, and to their kinds. A name here is separate from the type name the class sets in its
 * constructor, so changing one leaves the other as it was. The include guard works only within one
 * translation unit, so a second source file including this list would expand the registrations
 * again.
 */
#pragma once
// Registration list of the interaction and development-kit primitives. The
// program's main source file (and nothing else) includes it exactly once,
// beside the lists of the other primitive libraries.
#include "CPrimitiveInteractive.h"
#include "CPrimitiveKvx.h"
#include "CPrimitiveRegistration.h"

QZV_REGISTER_PRIMITIVE("KvxJointTorqueRT", ::qzv::CPrimitiveKvxJointTorqueRT, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("KvxJointPositionRT", ::qzv::CPrimitiveKvxJointPositionRT, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("KvxJointPositionNRT", ::qzv::CPrimitiveKvxJointPositionNRT, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("KvxCartImpedanceRT", ::qzv::CPrimitiveKvxCartImpedanceRT, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("KvxCartImpedanceNRT", ::qzv::CPrimitiveKvxCartImpedanceNRT, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("KvxCartImpedancePOPC", ::qzv::CPrimitiveKvxCartImpedancePOPC, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("KvxCartOnlineMove", ::qzv::CPrimitiveKvxCartOnlineMove, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("KvxTcpWrenchPOPC", ::qzv::CPrimitiveKvxTcpWrenchPOPC, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("interactive_move_jntspace", ::qzv::CPrimitiveInteractiveMoveJointSpace, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("interactive_move_line", ::qzv::CPrimitiveInteractiveMoveLine, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("interactive_move_circle", ::qzv::CPrimitiveInteractiveMoveCircle, PT_CLASS_PRIMITIVE);
// The kind must agree with the class: CPrimitiveRecoveryMode derives from CPrimitiveMacro through
// CPrimitiveUnavailable, the others here do not.
QZV_REGISTER_PRIMITIVE("MACRO-RecoveryMode", ::qzv::CPrimitiveRecoveryMode, PT_CLASS_MACRO);
QZV_REGISTER_PRIMITIVE("cartesian_jogging", ::qzv::CPrimitiveCartesianJogging, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("joint_jogging", ::qzv::CPrimitiveJntJogging, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("jnt_pos_recovery", ::qzv::CPrimitiveJntPosRecovery, PT_CLASS_PRIMITIVE);
