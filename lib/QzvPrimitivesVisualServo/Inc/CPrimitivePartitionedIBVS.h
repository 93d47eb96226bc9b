#pragma once
// ibvsPartitioned: servoes a carried camera so that the key points of one
// object reach target pixels with the partitioned point law, which holds and
// advances a desired camera pose; every cycle that pose, carried through the
// fixed camera-to-flange transform, becomes the goal of "PosOriControl". The
// posture task pulls towards the preferred joint positions within the
// manual-mode joint speeds. Reached on the sixth consecutive cycle whose
// feature error is below the tolerance; the goal is frozen from then on.
#include <cstdint>
#include <string>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "QzvFrame.h"
#include "QzvObjState.h"
#include "VisualServoPartitionedIBVS.h"

namespace qzv {

class CTaskPosOri;

class CPrimitivePartitionedIBVS : public CPrimitiveBase {
public:
  static constexpr std::uint32_t k_convCycles = 5;  // reached while the count exceeds this

  CPrimitivePartitionedIBVS();
  ~CPrimitivePartitionedIBVS() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  [[nodiscard]] QzvSt configureCtrlTasks(const QzvStateSet& states);

  VisualServoPartitionedIBVS m_law;
  std::string m_objName;
  std::int32_t m_camId = 0;
  bool m_reachedTarget = false;
  QzvFrame m_camToFlange;
  QzvFrame m_camToTcp;
  CTaskPosOri* m_posOriTask = nullptr;
  VsFeatVec m_targetFeatures;        // pixels, u and v of each point (room for the most the law takes)
  double m_imgConvTol = 0.0;         // pixels
  double m_maxVel = 0.0;             // m/s
  double m_maxRotVel = 0.0;          // rad/s
  double m_initDepth = 0.0;          // m
  std::uint32_t m_convCount = 0;
  double m_lastDetectStamp = 0.0;
  double m_lastDetectPtTime = 0.0;

private:
  QzvObjState m_objState;  // reused every cycle
  QzvFrame m_desired;
};

}  // namespace qzv
