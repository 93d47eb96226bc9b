#pragma once
// POSE parameters: a rigid pose (QzvFrame). Text form: x y z in metres and the
// stored rotations about X, Y and Z in degrees.
#include "ParamData.h"
#include "QzvFrame.h"

namespace qzv {

class ParamPose : public ParamBase {
public:
  using ValueType = QzvFrame;

  ParamPose();

  QzvSt getStreamData(std::stringstream* out) const override;
  QzvSt loadStreamData(std::stringstream& in) override;
  void resetData() override;
  QzvSt getData(void* out) const override;
  QzvSt setData(const void* in) override;
  QzvSt setData(const ParamBase* src) override;
  QzvSt clone(const ParamBase* src) override;
  bool equalTo(const ParamBase* param) const override;
  QzvSt add(const ParamBase* operand, ParamBase* result) const override;
  QzvSt subtract(const ParamBase* operand, ParamBase* result) const override;
  QzvSt multiply(const ParamBase* operand, ParamBase* result) const override;
  QzvSt getElt(const ParamBase* index, ParamBase* result) const override;
  QzvSt setElt(const ParamBase* index, const ParamBase* value) override;
  QzvSt posDistance(const ParamBase* other, ParamBase* result) const override;
  QzvSt quatDistance(const ParamBase* other, ParamBase* result) const override;
  QzvSt inversion(ParamBase* result) const override;
  QzvSt transOffset(const ParamBase* offset, ParamBase* result) const override;

  QzvFrame m_data;
};

}  // namespace qzv
