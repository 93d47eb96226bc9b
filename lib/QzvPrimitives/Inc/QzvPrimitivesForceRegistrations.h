#pragma once
// Registration list of the contact and force primitives. The main source file
// of the program (and nothing else) includes it exactly once, beside the lists
// of the other primitive libraries; its objects register the names during
// static initialisation. A second inclusion in the same program registers the
// names twice, which stops the program at start-up with "register <name>".
#include "CPrimitiveCartAdmit.h"
#include "CPrimitiveCartFloating.h"
#include "CPrimitiveCartFloatingSoft.h"
#include "CPrimitiveCartImpedanceFloating.h"
#include "CPrimitiveExeForceSensor.h"
#include "CPrimitiveFloating.h"
#include "CPrimitiveForceCtrl.h"
#include "CPrimitiveForceWaveForm.h"
#include "CPrimitiveIntJntCtrl.h"
#include "CPrimitivePosAdmit.h"
#include "CPrimitiveRegistration.h"

QZV_REGISTER_PRIMITIVE("CartFloating", ::qzv::CPrimitiveCartFloating, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("CartFloatingSoft", ::qzv::CPrimitiveCartFloatingSoft, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("CartImpedanceFloating", ::qzv::CPrimitiveCartImpedanceFloating, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("cartAdmit", ::qzv::CPrimitiveCartAdmit, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("posAdmit", ::qzv::CPrimitivePosAdmit, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("floating", ::qzv::CPrimitiveFloating, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("floatingSoft", ::qzv::CPrimitiveFloatingSoft, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("forceCtrl", ::qzv::CPrimitiveForceCtrl, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("intJntCtrl", ::qzv::CPrimitiveIntJntCtrl, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("forceWaveForm", ::qzv::CPrimitiveForceWaveForm, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("forceWaveFormImpedanceOpenLoop", ::qzv::CPrimitiveForceWaveForm, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("forceWaveFormImpedanceCloseLoop", ::qzv::CPrimitiveForceWaveForm, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("Massage", ::qzv::CPrimitiveForceWaveForm, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("exeForceSensor", ::qzv::CPrimitiveExeForceSensor, PT_CLASS_PRIMITIVE);
