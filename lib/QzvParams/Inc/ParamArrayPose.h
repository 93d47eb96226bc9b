#pragma once
// ARRAY_POSE parameters: a list of poses. A new array holds data: the empty list.
#include <vector>

#include "ParamArrayCommon.h"
#include "QzvFrame.h"

namespace qzv {

class ParamArrayPose : public ParamBase {
public:
  using ElementType = QzvFrame;
  using ValueType = std::vector<QzvFrame>;

  ParamArrayPose();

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

  std::vector<QzvFrame> m_data;
};

}  // namespace qzv
