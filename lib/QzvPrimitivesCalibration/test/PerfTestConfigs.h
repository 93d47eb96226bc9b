#pragma once
// Configurations of the performance-test primitives for the tests and benchmarks.
#include <string>
#include <utility>
#include <vector>

#include "ControlTestArm.h"
#include "PerfTestRig.h"
#include "PtMotionTestUtil.h"

namespace qzv::perftest {

using pttest::inputCfg;
using pttest::paramCfg;
using pttest::ptConfig;

inline PtConfigParams withInputs(PtConfigParams c, const std::vector<std::pair<std::string, ParamType>>& inputs) {
  for (const auto& [n, t] : inputs) c.m_inputParamConfigs.push_back(inputCfg(n, t));
  return c;
}
inline void addState(PtConfigParams& c, const std::string& n, ParamType t) {
  c.m_stateParamConfigs.push_back(paramCfg(n, t, ParamCategory::PT_STATE));
}
inline void addOutput(PtConfigParams& c, const std::string& n, ParamType t) {
  c.m_outputParamConfigs.push_back(paramCfg(n, t, ParamCategory::PT_OUTPUT));
}

inline PtConfigParams sineTestConfig(const std::string& name = "multidof_sinetest",
                                     const std::string& type = "MULTIDOF_SINETEST") {
  PtConfigParams c = withInputs(ptConfig(name, type), {{"testingPeriod", ParamType::DOUBLE},
                                                       {"testDOFs", ParamType::ARRAY_INT},
                                                       {"sineAmp", ParamType::ARRAY_DOUBLE},
                                                       {"sineFreq", ParamType::ARRAY_DOUBLE},
                                                       {"sinePhase", ParamType::ARRAY_DOUBLE},
                                                       {"transitionType", ParamType::STRING},
                                                       {"analyzeTrackingResult", ParamType::BOOL}});
  c.m_taskParams.push_back(pttest::postureTask(900.0, 60.0));
  return c;
}

inline PtConfigParams systemIdConfig() {
  PtConfigParams c = withInputs(ptConfig("systemID", "SYSTEMID"), {{"testDOF", ParamType::INT},
                                                                   {"signalType", ParamType::STRING},
                                                                   {"signalInjectionType", ParamType::STRING},
                                                                   {"frequencyStart", ParamType::DOUBLE},
                                                                   {"frequencyEnd", ParamType::DOUBLE},
                                                                   {"signalDuration", ParamType::DOUBLE},
                                                                   {"signalAmplitudeFactor", ParamType::DOUBLE},
                                                                   {"dateTimeString", ParamType::STRING},
                                                                   {"numSine", ParamType::INT},
                                                                   {"chirpType", ParamType::STRING}});
  c.m_taskParams.push_back(pttest::postureTask(900.0, 60.0));
  return c;
}

inline PtConfigParams constVelConfig(const std::string& name = "joint_constant_velocity_test",
                                     const std::string& type = "JOINT_CONSTANT_VELOCITY_TEST") {
  PtConfigParams c = withInputs(ptConfig(name, type), {{"testJointIndex", ParamType::INT},
                                                       {"testJointPositionUpperBound", ParamType::DOUBLE},
                                                       {"testJointPositionLowerBound", ParamType::DOUBLE},
                                                       {"targetVelocity", ParamType::ARRAY_DOUBLE},
                                                       {"gravityDirectionCheck", ParamType::BOOL},
                                                       {"sineFitAmplitude", ParamType::DOUBLE},
                                                       {"sineFitPhase", ParamType::DOUBLE},
                                                       {"appendData", ParamType::BOOL},
                                                       {"dateTimeString", ParamType::STRING},
                                                       {"trqSensorOffsetAllJnts", ParamType::ARRAY_DOUBLE},
                                                       {"trqSensorOffsetStdAllJnts", ParamType::ARRAY_DOUBLE},
                                                       {"lastTest", ParamType::BOOL},
                                                       {"filePrintLevel", ParamType::INT},
                                                       {"showTorqueAnalysisDetails", ParamType::BOOL},
                                                       {"caliFilePrefix", ParamType::STRING}});
  c.m_taskParams.push_back(pttest::postureTask(900.0, 60.0));
  addState(c, "testPassed", ParamType::BOOL);
  addOutput(c, "dateTimeString", ParamType::STRING);
  addOutput(c, "trqSensorOffsetAllJnts", ParamType::ARRAY_DOUBLE);
  addOutput(c, "trqSensorOffsetStdAllJnts", ParamType::ARRAY_DOUBLE);
  addOutput(c, "sineFitAmplitude", ParamType::DOUBLE);
  addOutput(c, "sineFitPhase", ParamType::DOUBLE);
  addOutput(c, "target", ParamType::VEC_7d);
  return c;
}

/// Test values of the constant-velocity sweep's inputs (constVelConfig), set by setSweepInputs.
struct SweepInputs {
  int joint = 0;
  double upper = 60.0, lower = -60.0;
  std::vector<double> vels{5.0, 10.0, 20.0};
  bool append = false, lastTest = true;
  std::string dateTime = "uninitialized";
  int level = 6;
  std::string prefix = "Dyn_";
  double fitAmplitude = 0.0;  // "sineFitAmplitude"
};

/// The sweep's inputs: no gravity direction check, a zero fit phase, zero torque sensor offsets and deviations,
/// no torque analysis details.
inline void setSweepInputs(CPrimitiveBase& pt, const SweepInputs& in) {
  using pttest::setInput;
  setInput(pt, "testJointIndex", in.joint);
  setInput(pt, "testJointPositionUpperBound", in.upper);
  setInput(pt, "testJointPositionLowerBound", in.lower);
  setInput(pt, "targetVelocity", in.vels);
  setInput(pt, "gravityDirectionCheck", false);
  setInput(pt, "sineFitAmplitude", in.fitAmplitude);
  setInput(pt, "sineFitPhase", 0.0);
  setInput(pt, "appendData", in.append);
  setInput(pt, "dateTimeString", in.dateTime);
  setInput(pt, "trqSensorOffsetAllJnts", std::vector<double>(7, 0.0));
  setInput(pt, "trqSensorOffsetStdAllJnts", std::vector<double>(7, 0.0));
  setInput(pt, "lastTest", in.lastTest);
  setInput(pt, "filePrintLevel", in.level);
  setInput(pt, "showTorqueAnalysisDetails", false);
  setInput(pt, "caliFilePrefix", in.prefix);
}

inline PtConfigParams linkEncoderConfig() {
  PtConfigParams c = constVelConfig("caliJointPositionLinkEncoder", "CALIJOINTPOSITIONLINKENCODER");
  c.m_inputParamConfigs.push_back(inputCfg("linkPosCaliTestType", ParamType::STRING));
  c.m_inputParamConfigs.push_back(inputCfg("sineFitParams", ParamType::ARRAY_DOUBLE));
  addOutput(c, "sineFitParams", ParamType::ARRAY_DOUBLE);
  return c;
}

inline PtConfigParams jointPerfConfig(double kp = 900.0, double kv = 60.0,
                                      const std::string& name = "jointPerformanceTest") {
  PtConfigParams c = withInputs(ptConfig(name, "JOINT_PERFORMANCE_TEST"), {{"testType", ParamType::STRING},
                                                                          {"testDOF", ParamType::INT},
                                                                          {"sigAmp", ParamType::DOUBLE},
                                                                          {"sigFreq", ParamType::DOUBLE},
                                                                          {"appendData", ParamType::BOOL},
                                                                          {"filename", ParamType::STRING},
                                                                          {"torqueControlMode", ParamType::BOOL}});
  c.m_taskParams.push_back(pttest::postureTask(kp, kv));
  addState(c, "testPassed", ParamType::BOOL);
  addOutput(c, "filename", ParamType::STRING);
  return c;
}

/// A pose task on the flange and a posture task below it.
inline void addPoseTasks(PtConfigParams& c, double kp = 400.0, double kv = 40.0) {
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, kp, kv));
  c.m_taskParams.push_back(pttest::postureTask(50.0, 10.0, 2));
}

inline PtConfigParams cartSineConfig() {
  PtConfigParams c = withInputs(ptConfig("cartesian_multidof_sinetest", "CARTESIAN_MULTIDOF_SINETEST"),
                                {{"testingPeriod", ParamType::DOUBLE},
                                 {"sineAmp", ParamType::VEC_6d},
                                 {"sineFreq", ParamType::VEC_6d},
                                 {"sinePhase", ParamType::VEC_6d},
                                 {"sineOffset", ParamType::VEC_6d},
                                 {"maxVel", ParamType::DOUBLE},
                                 {"maxRotVel", ParamType::DOUBLE},
                                 {"preferJntPos", ParamType::VEC_7d}});
  addPoseTasks(c);
  return c;
}

inline PtConfigParams cartPerfConfig(double kp = 400.0, double kv = 40.0) {
  PtConfigParams c = withInputs(ptConfig("CartesianPerformanceTest", "CARTESIAN_PERFORMANCE_TEST"),
                                {{"testDOF", ParamType::INT},
                                 {"sigAmp", ParamType::DOUBLE},
                                 {"sigFreq", ParamType::DOUBLE},
                                 {"testType", ParamType::STRING},
                                 {"appendData", ParamType::BOOL},
                                 {"filename", ParamType::STRING},
                                 {"torqueControlMode", ParamType::BOOL}});
  addPoseTasks(c, kp, kv);
  addOutput(c, "filename", ParamType::STRING);
  return c;
}

inline PtConfigParams gainTuningConfig(double kp = 400.0, double kv = 40.0) {
  PtConfigParams c = withInputs(ptConfig("CartesianGainAutoTuning", "CARTESIAN_GAIN_AUTOTUNING"),
                                {{"tuneDOF", ParamType::INT},
                                 {"stepAmp", ParamType::DOUBLE},
                                 {"twiddleMinDelta", ParamType::DOUBLE},
                                 {"twiddleDeltaKp", ParamType::DOUBLE},
                                 {"twiddleDeltaKv", ParamType::DOUBLE},
                                 {"twiddleDeltaKi", ParamType::DOUBLE}});
  addPoseTasks(c, kp, kv);
  return c;
}

inline PtConfigParams nullspaceConfig() {
  PtConfigParams c = withInputs(ptConfig("nullspaceTest", "NULLSPACE_TEST"), {{"nullJntIdx", ParamType::INT},
                                                                             {"nullJntGoalPos", ParamType::DOUBLE},
                                                                             {"nullJntMaxVel", ParamType::DOUBLE},
                                                                             {"nullJntMaxAcc", ParamType::DOUBLE},
                                                                             {"freeTcp", ParamType::BOOL},
                                                                             {"maxForceNormXY", ParamType::DOUBLE},
                                                                             {"maxForceNormZ", ParamType::DOUBLE},
                                                                             {"maxMomentNormXY", ParamType::DOUBLE},
                                                                             {"maxMomentNormZ", ParamType::DOUBLE}});
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 900.0, 60.0));
  c.m_taskParams.push_back(pttest::postureTask(400.0, 40.0, 2));
  addState(c, "reachedTarget", ParamType::BOOL);
  return c;
}

}  // namespace qzv::perftest
