#pragma once
// What the pose kinds (POSE, a QzvFrame, and COORD, a QzvCoordinate whose
// frame is its pose) share: the written form, equality, the frame operations
// (sum and difference of positions, products, translation offset, inverse),
// the distances and the six elements of the pose. The results of a coordinate
// keep its coordinate type and reference name.
//
// POSE text: x y z in metres and the stored rotations about X, Y and Z in
// degrees. COORD text: the six numbers of a pose, the coordinate type and the
// reference name.
#include "ParamData.h"
#include "QzvCoordinate.h"
#include "QzvFrame.h"

namespace qzv {

template <typename T, typename Texts>
class ParamPoseBaseT : public ParamValueT<T, Texts> {
public:
  ParamPoseBaseT();

  QzvSt loadStreamData(std::stringstream& in) override;
  void resetData() override;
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

protected:
  void writeData(std::stringstream& out) const override;

private:
  QzvSt combined(const ParamBase* operand, ParamBase* result, int op, const char* fn) const;
};

// The reports of a copy from a parameter of another kind.
namespace detail {
struct PoseTexts {
  static constexpr const char* setData = "parameter type is not QzvFrame";
  static constexpr const char* clone = "parameter type is not QzvFrame";
};
struct CoordTexts {
  static constexpr const char* setData = "parameter [{:s}] type is not COORD";
  static constexpr const char* clone = "parameter type is not QzvCoordinate";
};
}  // namespace detail

extern template class ParamPoseBaseT<QzvFrame, detail::PoseTexts>;
extern template class ParamPoseBaseT<QzvCoordinate, detail::CoordTexts>;

}  // namespace qzv
