#pragma once
// DetectMove: a macro that finds an object with its "detector" node and then
// sends the tool to it with its "move" node, the target being the detected
// pose and a tool-to-object offset.
#include "CPrimitiveMacro.h"
#include "QzvFrame.h"

namespace qzv {

class CPrimitiveMove;

class CPrimitiveDetectMove : public CPrimitiveMacro {
public:
  CPrimitiveDetectMove();
  ~CPrimitiveDetectMove() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  /// The tool target for the detected pose: POSE6D object x offset; POS3D the
  /// object position plus the offset's translation, at the TCP orientation `tcp`.
  [[nodiscard]] QzvSt computeTarget(const QzvFrame& object, const QzvFrame& tcp, QzvFrame* target) const;

  QzvFrame m_toolObjPose;
  int m_detectionType = 0;
  CPrimitiveMove* m_move = nullptr;
};

}  // namespace qzv
