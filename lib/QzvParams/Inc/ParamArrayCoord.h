#pragma once
// ARRAY_COORD parameters: a list of coordinates. A new array holds data: the empty list.
#include <vector>

#include "ParamArrayCommon.h"
#include "QzvCoordinate.h"

namespace qzv {

class ParamArrayCoord : public ParamBase {
public:
  using ElementType = QzvCoordinate;
  using ValueType = std::vector<QzvCoordinate>;

  ParamArrayCoord();

  int getArraySize() const override;
  QzvSt getStreamData(std::stringstream* out) const override;
  QzvSt loadStreamData(std::stringstream& in) override;
  void resetData() override;
  QzvSt getData(void* out) const override;
  QzvSt setData(const void* in) override;
  QzvSt setData(const ParamBase* src) override;
  QzvSt clone(const ParamBase* src) override;
  bool equalTo(const ParamBase* param) const override;
  QzvSt getElt(const ParamBase* index, ParamBase* result) const override;
  QzvSt setElt(const ParamBase* index, const ParamBase* value) override;
  QzvSt addElt(const ParamBase* value) override;
  QzvSt insertElt(const ParamBase* index, const ParamBase* value) override;
  QzvSt removeElt(const ParamBase* index) override;
  QzvSt clearElt() override;

  std::vector<QzvCoordinate> m_data;
};

}  // namespace qzv
