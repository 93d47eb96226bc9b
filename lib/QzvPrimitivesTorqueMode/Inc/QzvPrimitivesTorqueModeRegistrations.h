/*
 * Ties primitive names to the classes that run them, so that the factory can create a primitive
 * from its name alone. Several names share one class and therefore one type name; what sets them
 * apart is the configuration found under each name, not code. A name here must match the
 * configured one letter for letter, including its mix of upper and lower case.
 */
#pragma once
// Registration list of the torque-mode and compliance variants. The program's
// main source file (and nothing else) includes it exactly once, beside the
// lists of the other primitive libraries. "forceWaveFormImpedanceOpenLoop",
// "forceWaveFormImpedanceCloseLoop" and "Massage" (the force waveform itself
// under other specifications) stay registered by the force primitives' list.
#include "CPrimitiveForceWaveFormVariants.h"
#include "CPrimitiveMoveCompliance.h"
#include "CPrimitiveRegistration.h"
#include "CPrimitiveTorqueModeVariants.h"

// The open- and closed-loop names of hold and home create the same two classes, so a change in
// either class reaches both loop modes.
QZV_REGISTER_PRIMITIVE("HoldTorqueMode", ::qzv::CPrimitiveHoldTorqueMode, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("HomeTorqueMode", ::qzv::CPrimitiveHomeTorqueMode, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("HoldTorqueModeCloseLoop", ::qzv::CPrimitiveHoldTorqueMode, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("HomeTorqueModeCloseLoop", ::qzv::CPrimitiveHomeTorqueMode, PT_CLASS_PRIMITIVE);
// The soft, stiff and orientation moves run identical code; their stiffness comes from the task
// gains and the "stiffnessScaling" input.
QZV_REGISTER_PRIMITIVE("MoveCompliance", ::qzv::CPrimitiveMoveCompliance, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveImpedanceCtrlPosSoft", ::qzv::CPrimitiveMoveCompliance, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveImpedanceCtrlPosStiff", ::qzv::CPrimitiveMoveCompliance, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("MoveImpedanceCtrlOrientation", ::qzv::CPrimitiveMoveCompliance, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move_ptp_torque_mode", ::qzv::CPrimitiveMovePTPTorqueMode, PT_CLASS_PRIMITIVE);
// The gain-capped move shares the torque-mode class, so it also reports MOVE_PTP_TORQUEMODE.
QZV_REGISTER_PRIMITIVE("move_ptp_gaincap", ::qzv::CPrimitiveMovePTPTorqueMode, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move_jntspace_torque_mode", ::qzv::CPrimitiveMoveJointSpaceTorqueMode, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("move_jntspace_torque_mode_closeloop", ::qzv::CPrimitiveMoveJointSpaceTorqueMode,
                       PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("multidof_sinetest_torque_mode", ::qzv::CPrimitiveMultiDOFSineTestTorqueMode,
                       PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("multidof_sinetest_torque_mode_closeloop", ::qzv::CPrimitiveMultiDOFSineTestTorqueMode,
                       PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("multidof_sinetest_gaincap", ::qzv::CPrimitiveMultiDOFSineTestTorqueMode, PT_CLASS_PRIMITIVE);
// Stands alone on its class, as it refuses a robot with a wrist sensor, which the three names
// below require.
QZV_REGISTER_PRIMITIVE("forceWaveFormTorqueMode", ::qzv::CPrimitiveForceWaveFormTorqueMode, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("forceWaveFormSensor", ::qzv::CPrimitiveForceWaveFormSensor, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("forceWaveFormSensorImpedance", ::qzv::CPrimitiveForceWaveFormSensor, PT_CLASS_PRIMITIVE);
QZV_REGISTER_PRIMITIVE("forceWaveFormSensorGainCap", ::qzv::CPrimitiveForceWaveFormSensor, PT_CLASS_PRIMITIVE);
