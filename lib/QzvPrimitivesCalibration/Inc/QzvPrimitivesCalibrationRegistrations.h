#pragma once
// Registration list of the test, identification and calibration primitives.
// The program's main source file (and nothing else) includes it exactly once,
// beside the lists of the other primitive libraries.
#include "CPrimitiveRegistration.h"

// -- performance tests and system identification
#include "CPrimitiveCaliJointPositionLinkEncoder.h"
#include "CPrimitiveCartesianGainAutoTuning.h"
#include "CPrimitiveCartesianMultiDOFSineTest.h"
#include "CPrimitiveCartesianPerformanceTest.h"
#include "CPrimitiveJointConstantVelocityTest.h"
#include "CPrimitiveJointPerformanceTest.h"
#include "CPrimitiveMultiDOFSineTest.h"
#include "CPrimitiveNullspaceTest.h"
#include "CPrimitiveSystemID.h"
QZV_REGISTER_PRIMITIVE("jointPerformanceTest", ::qzv::CPrimitiveJointPerformanceTest, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("jointPerformanceTestTorqueMode", ::qzv::CPrimitiveJointPerformanceTest, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("jointPerformanceTestTorqueModeCloseLoop", ::qzv::CPrimitiveJointPerformanceTest,
                       PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("systemID", ::qzv::CPrimitiveSystemID, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("joint_constant_velocity_test", ::qzv::CPrimitiveJointConstantVelocityTest,
                       PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("multidof_sinetest", ::qzv::CPrimitiveMultiDOFSineTest, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("nullspaceTest", ::qzv::CPrimitiveNullspaceTest, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("caliJointPositionLinkEncoder", ::qzv::CPrimitiveCaliJointPositionLinkEncoder,
                       PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("CartesianPerformanceTest", ::qzv::CPrimitiveCartesianPerformanceTest, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("CartesianGainAutoTuning", ::qzv::CPrimitiveCartesianGainAutoTuning, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("cartesian_multidof_sinetest", ::qzv::CPrimitiveCartesianMultiDOFSineTest, PT_CLASS_PRIMITIVE);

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
#include "CPrimitiveCaliCamera.h"
#include "CPrimitiveCaliCartForceSensor.h"
#include "CPrimitiveCaliJointDynamicTorqueSensorOffset.h"
#include "CPrimitiveCaliJointStaticTorqueChannelOffset.h"
#include "CPrimitiveCaliJointTorqueSensorGain.h"
#include "CPrimitiveCaliJointTorqueSensorOffset.h"
#include "CPrimitiveCaliSensorAnalysis.h"
#include "CPrimitivePinLocator.h"
QZV_REGISTER_PRIMITIVE("CaliForceSensor", ::qzv::CPrimitiveCaliCartForceSensor, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("caliJointTorqueSensorOffset", ::qzv::CPrimitiveCaliJointTorqueSensorOffset, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("caliJointDynamicTorqueSensorOffset", ::qzv::CPrimitiveCaliJointDynamicTorqueSensorOffset,
                       PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("caliJointStaticTorqueChannelOffset", ::qzv::CPrimitiveCaliJointStaticTorqueChannelOffset,
                       PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("caliJointTorqueSensorGain", ::qzv::CPrimitiveCaliJointTorqueSensorGain, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("caliSensorAnalysis", ::qzv::CPrimitiveCaliSensorAnalysis, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("PinLocator", ::qzv::CPrimitivePinLocator, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MacroCaliInhandCamera", ::qzv::CPrimitiveCaliInHandCamera, PT_CLASS_MACRO);
QZV_REGISTER_PRIMITIVE("MacroCaliGlobalCamera", ::qzv::CPrimitiveCaliGlobalCamera, PT_CLASS_MACRO);
