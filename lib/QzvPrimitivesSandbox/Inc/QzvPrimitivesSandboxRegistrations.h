#pragma once
// Registration list of the sandbox primitives. The program's main source file
// (and nothing else) includes it exactly once, beside the lists of the other
// primitive libraries. "collison_retract" is the registered name as it is.
#include "CPrimitiveRegistration.h"
#include "CPrimitiveSandbox.h"

QZV_REGISTER_PRIMITIVE("collison_retract", ::qzv::CPrimitiveCollisionRetract, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("collision_reaction", ::qzv::CPrimitiveCollisionReaction, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move_trqmode", ::qzv::CPrimitiveMoveTrqMode, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("moveline_with_pause", ::qzv::CPrimitiveMoveLineWithPause, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move_testDTO", ::qzv::CPrimitiveMoveTestDTO, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MpcPathFollowing", ::qzv::CPrimitiveMpcPathFollowing, PT_CLASS_PRIMITIVE);
