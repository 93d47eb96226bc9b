#pragma once
// RasterSlideMating: the slide mating with a faster raster stroke 0 -> 2
// "rasterRange" -> 0 along "rasterDir" (projected across the force direction)
// repeated on top; the slide stroke restarts with the raster once both
// profiles are ready, and the mating ends at the end of a raster stroke.
#include "CPrimitiveSlideMating.h"

namespace qzv {

class CPrimitiveRasterSlideMating : public CPrimitiveSlideMating {
public:
  CPrimitiveRasterSlideMating();
  ~CPrimitiveRasterSlideMating() override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateTargetPose(double s, double sd, double sdd) override;

protected:
  QzvSt buildStrokes(StrokeSlot& slot, bool manualMode) override;
  void fillSlot(StrokeSlot& slot) override;

public:

  Eigen::Vector3d m_rasterDir = Eigen::Vector3d::Zero();
  double m_rasterRange = 0.0;  // m
  LSPBTrajectoryGenerator m_rasterGen;
  double m_maxRasterVel = 0.0;     // m/s
  double m_rasterStartTime = -1.0;  // s

private:
  std::array<LSPBTrajectoryGenerator, k_jobSlots - 1> m_spareRasters;
};

}  // namespace qzv
