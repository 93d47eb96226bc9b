#pragma once
// Detector: asks the vision/AI computer (through the AI command parameters,
// every cycle) to find one named object with one camera and holds the arm
// still until the object is in the scene-object pool at 0.15 m to 1.0 m from
// that camera ("foundObj") or the time-out expires.
#include <string>

#include "CPrimitiveBase.h"
#include "QzvObjState.h"

namespace qzv {

class CPrimitiveDetector : public CPrimitiveBase {
public:
  static constexpr double k_minCameraDistance = 0.15;  // m
  static constexpr double k_maxCameraDistance = 1.0;   // m

  CPrimitiveDetector();
  ~CPrimitiveDetector() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateOutputParams() override;
  /// The slot of an "objDetectionType" text in DetectionTypeName into *type; a text
  /// that names no detection (or "UNKNOWN") gives 0 and fails.
  [[nodiscard]] static QzvSt detectionTypeOf(const std::string& text, int* type);

  std::string m_objName;
  int m_detectionType = 0;  // index into DetectionTypeName
  int m_camId = -1;
  QzvFrame m_objPose;
  bool m_found = false;
  int m_aiCmd = 0;  // index into QzvAICmdName
  double m_timeOut = 0.0;

protected:
  /// Writes "command" := `command` into the AI command parameters.
  QzvSt writeCommand(QzvCmdSet* cmds, const std::string& command) const;
  std::string m_cmdText, m_camText, m_idleText = "IDLE";
};

}  // namespace qzv
