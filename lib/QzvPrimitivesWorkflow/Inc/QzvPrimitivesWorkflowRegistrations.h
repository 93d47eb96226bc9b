#pragma once
// Registration list of the plan primitive. The main source file of the
// program (and nothing else) includes it once, beside the other lists. A plan
// made by name through the factory is not usable as a plan node: its init
// always fails (plans are built with initPlan).
#include "CPrimitivePlan.h"
#include "CPrimitiveRegistration.h"

QZV_REGISTER_PRIMITIVE("Plan", ::qzv::CPrimitivePlan, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("TrayLoading", ::qzv::CPrimitivePlan, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("TrayUnloading", ::qzv::CPrimitivePlan, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PolishSurface", ::qzv::CPrimitivePlan, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PihSpiral", ::qzv::CPrimitivePlan, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PihZigzag", ::qzv::CPrimitivePlan, PT_CLASS_PRIMITIVE);
