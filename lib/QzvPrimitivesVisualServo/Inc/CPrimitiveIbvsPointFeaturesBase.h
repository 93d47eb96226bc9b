#pragma once
// Base of the image-based primitives on point features: target pixels from
// the input "targetFeaturesInPixels", the matching key points of one detected
// object read from the scene-object pool every tick. Intrinsics and targets
// are validated once per entry; every tick checks that a fresh detection with
// the right number of key points is present and converts both point sets to
// normalised image coordinates. The derived class fills the interaction
// matrix and its inverse, sized here. Messages of a tick are rate-limited.
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CameraIntrParams.h"
#include "ParamData.h"
#include "QzvObjState.h"

namespace qzv {

class CPrimitiveIbvsPointFeaturesBase : public CPrimitiveBase {
public:
  static constexpr unsigned k_maxFeatures = 32;  // more targets are refused
  static constexpr std::size_t k_detectionInstances = 8;  // objects of a detection the cycle's copy takes
  // The feature storage, of the most an entry takes: sized per entry without allocating.
  using FtsPixels = Eigen::Matrix<int, Eigen::Dynamic, 1, 0, 2 * k_maxFeatures, 1>;
  using FtsNormal = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 2 * k_maxFeatures, 1>;
  using FtsInteraction = Eigen::Matrix<double, Eigen::Dynamic, 6, 0, 2 * k_maxFeatures, 6>;
  using FtsInteractionInv = Eigen::Matrix<double, 6, Eigen::Dynamic, 0, 6, 2 * k_maxFeatures>;

  CPrimitiveIbvsPointFeaturesBase();
  ~CPrimitiveIbvsPointFeaturesBase() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  void setPrintInterval(const double& interval) { m_printInterval = interval; }
  void printFtsSummary(bool pixels) const;
  void printCurFts(bool pixels) const;

  /// A newer time stamp than the last one is a new detection; false once none came for 0.5 s.
  bool objTimeKeeping(const QzvStateSet& states, const QzvObjState* obj);
  /// Copies the object out of the pool; false when it is missing, short, invalid or has the wrong point count.
  bool objBookKeeping(const QzvStateSet& states, QzvObjState* obj) const;
  /// Once per entry: the intrinsics of the hand camera (non-zero image size).
  bool checkCamIntrParams(const QzvStateSet& states);
  /// Once per entry: every target inside the image; sizes the feature storage.
  bool checkTarFtsWithCamAndResize();
  void normalizeFts(const FtsPixels& pixels, FtsNormal* out) const;
  void updateCurFts(const QzvObjState* obj);

  /// A matrix or vector as text, rows on one line, with the given precision.
  template <class D>
  static std::string matText(const Eigen::MatrixBase<D>& m, int precision = 3) {
    std::ostringstream s;
    s << m.format(Eigen::IOFormat(precision, Eigen::DontAlignCols, ", ", "; ", "", "", "", ""));
    return s.str();
  }

  static constexpr unsigned k_minFeatures = 3;
  static constexpr double k_lostTime = 0.5;

  std::string m_objName;
  std::vector<ParamVector2i> m_targetPixelsIn;
  int m_objIndex = 0;
  QzvObjState m_objState;
  double m_printInterval = 1.0;
  bool m_camIntrReceived = false;
  bool m_targetsValidated = false;
  CameraIntrParams m_camIntr;
  double m_lastDetectStamp = 0.0;
  double m_lastDetectPtTime = 0.0;
  unsigned m_n = 0;
  FtsPixels m_tarFtsPixels;
  FtsPixels m_curFtsPixels;
  FtsNormal m_tarFtsNormal;
  FtsNormal m_curFtsNormal;
  FtsInteraction m_interactMat;
  FtsInteractionInv m_interactMatInv;
  bool m_ftsReady = false;
};

}  // namespace qzv
