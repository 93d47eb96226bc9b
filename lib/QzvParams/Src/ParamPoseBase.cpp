#include "ParamPoseBase.h"

#include "ParamArrayCoord.h"
#include "ParamArrayPose.h"
#include "ParamCoord.h"
#include "ParamPose.h"
#include "ParamPoseCommon.h"

namespace qzv {

namespace {

void writePose(std::stringstream& out, const QzvFrame& f) { detail::writePoseNumbers(out, f, false); }
void writePose(std::stringstream& out, const QzvCoordinate& c) { detail::writeCoordinate(out, c, false); }

// Exactly six numbers; the pose stays as it was otherwise.
QzvSt readPose(std::stringstream& in, const std::string& name, QzvFrame* pose) {
  QzvFrame frame = *pose;
  const detail::PoseRead r = detail::readPoseNumbers(in, &frame);
  if (r == detail::PoseRead::Incomplete) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}]'s data size is less than 6", name);
  }
  if (r == detail::PoseRead::NotANumber || !in.eof()) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}]'s data size is more than 6", name);
  }
  *pose = frame;
  return QZV_OK;
}

// Six numbers, the coordinate type and the reference name; the coordinate
// stays as it was otherwise.
QzvSt readPose(std::stringstream& in, const std::string& name, QzvCoordinate* coord) {
  double first = 0.0;
  if (!(in >> first)) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] needs six numbers before the coordinate type", name);
  }
  const QzvSt st = detail::CoordReader::loadStreamData(in, first, name, coord);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void resetPose(QzvFrame* f) { f->clear(); }
void resetPose(QzvCoordinate* c) { *c = QzvCoordinate(); }

// The rest of an array's element whose first number is read (the element at
// position `at` of the list).
QzvSt readElementTail(std::stringstream& in, double first, const std::string& name, std::size_t at, QzvFrame* f) {
  if (detail::readPoseTail(in, first, f) != detail::PoseRead::Ok) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}]'s element {} has fewer than 6 numbers", name, at);
  }
  return QZV_OK;
}
QzvSt readElementTail(std::stringstream& in, double first, const std::string& name, std::size_t /*at*/,
                      QzvCoordinate* c) {
  const QzvSt st = detail::CoordReader::loadStreamData(in, first, name, c);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void writeElement(std::stringstream& out, const QzvFrame& f) { detail::writePoseNumbers(out, f, true); }
void writeElement(std::stringstream& out, const QzvCoordinate& c) { detail::writeCoordinate(out, c, true); }

}  // namespace

bool detail::arrayElementEqual(const QzvFrame& a, const QzvFrame& b) { return framesEqual(a, b); }
bool detail::arrayElementEqual(const QzvCoordinate& a, const QzvCoordinate& b) { return coordinatesEqual(a, b); }

template <typename E>
void ParamPoseArrayT<E>::writeData(std::stringstream& out) const {
  for (const E& e : this->m_data) writeElement(out, e);
}

template <typename E>
QzvSt ParamPoseArrayT<E>::loadStreamData(std::stringstream& in) {
  std::vector<E> list;
  double first = 0.0;
  while (in >> first) {
    E e;
    const QzvSt st = readElementTail(in, first, this->m_name, list.size(), &e);
    if (st != QZV_OK) return st;
    list.push_back(std::move(e));
  }
  return detail::acceptList(*this, in, std::move(list), &this->m_data);
}

template class ParamPoseArrayT<QzvFrame>;
template class ParamPoseArrayT<QzvCoordinate>;

template <typename T, typename Texts>
ParamPoseBaseT<T, Texts>::ParamPoseBaseT() {
  this->m_availableOperatorTypes = detail::poseOperatorTypes();
}

template <typename T, typename Texts>
void ParamPoseBaseT<T, Texts>::writeData(std::stringstream& out) const {
  writePose(out, this->m_data);
}

template <typename T, typename Texts>
QzvSt ParamPoseBaseT<T, Texts>::loadStreamData(std::stringstream& in) {
  const QzvSt st = readPose(in, this->m_name, &this->m_data);
  if (st != QZV_OK) return st;
  this->m_hasData = true;
  return QZV_OK;
}

template <typename T, typename Texts>
void ParamPoseBaseT<T, Texts>::resetData() {
  resetPose(&this->m_data);
}

template <typename T, typename Texts>
bool ParamPoseBaseT<T, Texts>::equalTo(const ParamBase* param) const {
  T value;
  return this->comparable("equalTo", param, &value, detail::k_equalityReports) && detail::posesEqual(this->m_data, value);
}

// op: 0 add, 1 subtract, 2 multiply, 3 translation offset.
template <typename T, typename Texts>
QzvSt ParamPoseBaseT<T, Texts>::combined(const ParamBase* operand, ParamBase* result, int op, const char* fn) const {
  QzvSt st = detail::checkFrameOperands(fn, *this, operand, result, this->m_type);
  if (st != QZV_OK) return st;
  T other;
  st = operand->getData(&other);
  if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
  T out = this->m_data;
  detail::frameOf(out) = detail::combineFrames(detail::frameOf(this->m_data), detail::frameOf(other), op);
  st = result->setData(static_cast<const void*>(&out));
  if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
  return QZV_OK;
}

template <typename T, typename Texts>
QzvSt ParamPoseBaseT<T, Texts>::add(const ParamBase* operand, ParamBase* result) const {
  return combined(operand, result, 0, "add");
}
template <typename T, typename Texts>
QzvSt ParamPoseBaseT<T, Texts>::subtract(const ParamBase* operand, ParamBase* result) const {
  return combined(operand, result, 1, "subtract");
}
template <typename T, typename Texts>
QzvSt ParamPoseBaseT<T, Texts>::multiply(const ParamBase* operand, ParamBase* result) const {
  return combined(operand, result, 2, "multiply");
}
template <typename T, typename Texts>
QzvSt ParamPoseBaseT<T, Texts>::transOffset(const ParamBase* offset, ParamBase* result) const {
  return combined(offset, result, 3, "transOffset");
}

template <typename T, typename Texts>
QzvSt ParamPoseBaseT<T, Texts>::inversion(ParamBase* result) const {
  if (result == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!this->m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", this->m_name);
  if (result->m_type != this->m_type) return detail::poseKindMismatch("inversion", *this, result);
  T out = this->m_data;
  QzvFrame& frame = detail::frameOf(out);
  frame = detail::frameOf(this->m_data).inverse();
  frame.updateUserEulerAngle();
  const QzvSt st = result->setData(static_cast<const void*>(&out));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

template <typename T, typename Texts>
QzvSt ParamPoseBaseT<T, Texts>::posDistance(const ParamBase* other, ParamBase* result) const {
  return detail::FrameOps::distance(*this, this->m_data, other, result, false);
}

template <typename T, typename Texts>
QzvSt ParamPoseBaseT<T, Texts>::quatDistance(const ParamBase* other, ParamBase* result) const {
  return detail::FrameOps::distance(*this, this->m_data, other, result, true);
}

template <typename T, typename Texts>
QzvSt ParamPoseBaseT<T, Texts>::getElt(const ParamBase* index, ParamBase* result) const {
  return detail::FrameOps::getElt(*this, detail::frameOf(this->m_data), index, result);
}

template <typename T, typename Texts>
QzvSt ParamPoseBaseT<T, Texts>::setElt(const ParamBase* index, const ParamBase* value) {
  return detail::FrameOps::setElt(*this, &detail::frameOf(this->m_data), index, value);
}

template class ParamPoseBaseT<QzvFrame, detail::PoseTexts>;
template class ParamPoseBaseT<QzvCoordinate, detail::CoordTexts>;

}  // namespace qzv
