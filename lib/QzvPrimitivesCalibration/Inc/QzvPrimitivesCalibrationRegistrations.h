#pragma once
// Registration list of the test, identification and calibration primitives.
// The program's main source file (and nothing else) includes it exactly once,
// beside the lists of the other primitive libraries.
#include "CPrimitiveRegistration.h"

// -- performance tests and system identification

// -- tool identification and dynamics excitation
#include "CPrimitiveCaliRobotDynamics.h"
#include "CPrimitiveLogTorqueSensor.h"
#include "CPrimitiveToolDynCali.h"
#include "CPrimitiveToolDynCaliWithJntTrq.h"
#include "CPrimitiveToolDynCaliWithJntTrqDiff.h"
#include "CPrimitiveToolDynCaliWithWrench.h"
QZV_REGISTER_PRIMITIVE("caliRobotDynamics", ::qzv::CPrimitiveCaliRobotDynamics, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("LogTorqueSensor", ::qzv::CPrimitiveLogTorqueSensor, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MACRO-ToolDynCali", ::qzv::CPrimitiveToolDynCali, PT_CLASS_MACRO);
QZV_REGISTER_PRIMITIVE("MACRO-ToolDynCaliWithJntTrqDiff", ::qzv::CPrimitiveToolDynCaliWithJntTrqDiff, PT_CLASS_MACRO);
QZV_REGISTER_PRIMITIVE("MACRO-ToolDynCaliWithJntTrq", ::qzv::CPrimitiveToolDynCaliWithJntTrq, PT_CLASS_MACRO);
QZV_REGISTER_PRIMITIVE("MACRO-ToolDynCaliWithWrench", ::qzv::CPrimitiveToolDynCaliWithWrench, PT_CLASS_MACRO);

// -- camera, pin-locator and sensor offset calibrations
