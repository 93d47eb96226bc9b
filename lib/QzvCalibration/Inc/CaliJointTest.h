#pragma once
// Results of tests that run joint by joint, all joints of one run in one
// file: the joint torque analysis (sensor offset and friction) and the
// performance test (step response and command tracking). The first write of
// a run creates a file named with the date and time, later writes append.
#include <string>
#include <vector>

#include "CaliIOBase.h"
#include "CaliJointTorqueAnalysis.pb.h"
#include "CaliPerformanceTest.pb.h"
#include "CmdTrackingCrossCorrelation.h"
#include "JointSignal.h"
#include "StepResponse.h"

namespace qzv {

class CaliDataJointTorqueAnalysis : protected CaliDataBase {
public:
  double m_torqueSensorOffset = 0.0;     // Nm
  double m_torqueSensorOffsetStd = 0.0;  // Nm
  double m_dampingCoefficient = 0.0;     // Nm s/rad
  double m_coulombFriction = 0.0;        // Nm
  double m_fittingError = 0.0;           // %
  std::uint32_t m_testDOF = 0;
};

class CaliIOJointTorqueAnalysis : public CaliIOBase<proto::CaliDataJointTorqueAnalysis, CaliDataJointTorqueAnalysis> {
public:
  static constexpr char k_caliFilePrefix[] = "CaliDataJointTorqueAnalysis_";

  using CaliIOBase::writeToProtoFile;

  QzvSt setTrqSensorOffsetData(const unsigned int& joint, const TrqSensorOffset& offset);
  QzvSt setFrictionData(const unsigned int& joint, const TrqFriction& friction);
  // Without append, tag becomes the date-time text that names the run's file.
  QzvSt writeToProtoFile(std::string& tag, const bool& append);
  QzvSt getDampingCoefficient(std::size_t entry, double* out) const;
  QzvSt getCoulombFriction(std::size_t entry, double* out) const;

  QzvSt convertDataProtoToQzv() override;
  QzvSt convertDataQzvToProto() override;

  bool m_hasTrqSensorOffset = false;
  bool m_hasFriction = false;
  std::vector<CaliDataJointTorqueAnalysis> m_results;  // entries of the file last read

private:
  QzvSt checkIndex(std::size_t entry) const;
};

class CaliDataPerformanceTest : protected CaliDataBase {
public:
  StepResponseMetrics m_stepResponseMetrics;
  TrackingCrossCorrelationMetrics m_trackingMetrics;
  std::uint32_t m_testDOF = 0;
};

class CaliIOPerformanceTest : public CaliIOBase<proto::CaliDataPerformanceTest, CaliDataPerformanceTest> {
public:
  static constexpr char k_caliFilePrefixFirstHalf[] = "CaliData";
  static constexpr char k_caliFilePrefixSecondHalf[] = "PerformanceTest_";

  // The template's writer stays reachable as CaliIOBase::writeToProtoFile; it is
  // hidden here so that a kind text can never be taken for the append flag.

  QzvSt setMetrics(const unsigned int& joint, const StepResponseMetrics& metrics);
  QzvSt setMetrics(const unsigned int& joint, const TrackingCrossCorrelationMetrics& metrics);
  // kind is "Joint" or "Cartesian"; without append, path becomes the run's new file.
  QzvSt writeToProtoFile(std::string& path, const std::string& kind, const bool& append);

  QzvSt convertDataProtoToQzv() override { return QZV_OK; }
  QzvSt convertDataQzvToProto() override;

  bool m_hasStepResponse = false;
  bool m_hasTracking = false;
};

}  // namespace qzv
