#pragma once
// COORD parameters: a pose with its reference frame (QzvCoordinate). Text
// form: the six numbers of a pose, the coordinate type and the reference name.
#include "ParamData.h"
#include "QzvCoordinate.h"

namespace qzv {

class ParamCoord : public ParamBase {
public:
  using ValueType = QzvCoordinate;

  ParamCoord();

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

  QzvCoordinate m_data;
};

}  // namespace qzv
