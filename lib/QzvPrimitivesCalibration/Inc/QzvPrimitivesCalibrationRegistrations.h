#pragma once
// Registration list of the test, identification and calibration primitives.
// The program's main source file (and nothing else) includes it exactly once,
// beside the lists of the other primitive libraries.
#include "CPrimitiveRegistration.h"

// -- performance tests and system identification

// -- tool identification and dynamics excitation

// -- camera, pin-locator and sensor offset calibrations
#include "CPrimitiveCaliCamera.h"
#include "CPrimitiveCaliCartForceSensor.h"
#include "CPrimitiveCaliJointStaticTorqueChannelOffset.h"
#include "CPrimitiveCaliJointTorqueSensorGain.h"
#include "CPrimitiveCaliJointTorqueSensorOffset.h"
#include "CPrimitiveCaliSensorAnalysis.h"
#include "CPrimitivePinLocator.h"
QZV_REGISTER_PRIMITIVE("CaliForceSensor", ::qzv::CPrimitiveCaliCartForceSensor, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("caliJointTorqueSensorOffset", ::qzv::CPrimitiveCaliJointTorqueSensorOffset, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("caliJointStaticTorqueChannelOffset", ::qzv::CPrimitiveCaliJointStaticTorqueChannelOffset,
                       PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("caliJointTorqueSensorGain", ::qzv::CPrimitiveCaliJointTorqueSensorGain, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("caliSensorAnalysis", ::qzv::CPrimitiveCaliSensorAnalysis, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PinLocator", ::qzv::CPrimitivePinLocator, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MacroCaliInhandCamera", ::qzv::CPrimitiveCaliInHandCamera, PT_CLASS_MACRO);
QZV_REGISTER_PRIMITIVE("MacroCaliGlobalCamera", ::qzv::CPrimitiveCaliGlobalCamera, PT_CLASS_MACRO);
