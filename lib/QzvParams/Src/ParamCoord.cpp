#include "ParamCoord.h"

#include "ParamPoseCommon.h"

namespace qzv {

ParamCoord::ParamCoord() {
  m_type = ParamType::COORD;
  m_dataDim = 9;
  m_availableOperatorTypes = detail::poseOperatorTypes();
}

QzvSt ParamCoord::getStreamData(std::stringstream* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
  detail::writeCoordinate(*out, m_data, false);
  return QZV_OK;
}

QzvSt ParamCoord::loadStreamData(std::stringstream& in) {
  double first = 0.0;
  if (!(in >> first)) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] needs six numbers before the coordinate type", m_name);
  }
  const QzvSt st = detail::CoordReader::loadStreamData(in, first, m_name, &m_data);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_hasData = true;
  return QZV_OK;
}

void ParamCoord::resetData() { m_data = QzvCoordinate(); }

QzvSt ParamCoord::getData(void* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
  *static_cast<QzvCoordinate*>(out) = m_data;
  return QZV_OK;
}

QzvSt ParamCoord::setData(const void* in) {
  if (in == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_data = *static_cast<const QzvCoordinate*>(in);
  m_hasData = true;
  return QZV_OK;
}

QzvSt ParamCoord::setData(const ParamBase* src) {
  if (src == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (src->m_type != m_type) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] type is not COORD", m_name);
  QzvCoordinate c;
  const QzvSt st = src->getData(&c);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return setData(static_cast<const void*>(&c));
}

QzvSt ParamCoord::clone(const ParamBase* src) {
  if (src == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (src->m_type != m_type) return _QZV_ERROR(QZV_FAULT, "parameter type is not QzvCoordinate");
  m_name = src->m_name;
  m_hasData = false;
  if (!src->m_hasData) return QZV_OK;
  QzvCoordinate c;
  const QzvSt st = src->getData(&c);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return setData(static_cast<const void*>(&c));
}

bool ParamCoord::equalTo(const ParamBase* param) const {
  QzvCoordinate c;
  if (!detail::equalOperand(*this, param, &c)) return false;
  return detail::coordinatesEqual(m_data, c);
}

namespace {

// 0 add, 1 subtract, 2 multiply, 3 translation offset; the result keeps the
// receiver's coordinate type and reference name.
QzvSt coordBinary(const ParamCoord& self, const ParamBase* operand, ParamBase* result, int op, const char* fn) {
  QzvSt st = detail::checkFrameOperands(fn, self, operand, result, ParamType::COORD);
  if (st != QZV_OK) return st;
  QzvCoordinate other;
  st = operand->getData(&other);
  if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
  QzvCoordinate out = self.m_data;
  out.frame = detail::combineFrames(self.m_data.frame, other.frame, op);
  st = result->setData(static_cast<const void*>(&out));
  if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
  return QZV_OK;
}

}  // namespace

QzvSt ParamCoord::add(const ParamBase* operand, ParamBase* result) const {
  return coordBinary(*this, operand, result, 0, "add");
}
QzvSt ParamCoord::subtract(const ParamBase* operand, ParamBase* result) const {
  return coordBinary(*this, operand, result, 1, "subtract");
}
QzvSt ParamCoord::multiply(const ParamBase* operand, ParamBase* result) const {
  return coordBinary(*this, operand, result, 2, "multiply");
}
QzvSt ParamCoord::transOffset(const ParamBase* offset, ParamBase* result) const {
  return coordBinary(*this, offset, result, 3, "transOffset");
}

QzvSt ParamCoord::inversion(ParamBase* result) const {
  if (result == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
  if (result->m_type != ParamType::COORD) return detail::poseKindMismatch("inversion", *this, result);
  QzvCoordinate out = m_data;
  out.frame = m_data.frame.inverse();
  out.frame.updateUserEulerAngle();
  const QzvSt st = result->setData(static_cast<const void*>(&out));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt ParamCoord::posDistance(const ParamBase* other, ParamBase* result) const {
  return detail::FrameOps::distance(*this, m_data, other, result, false);
}

QzvSt ParamCoord::quatDistance(const ParamBase* other, ParamBase* result) const {
  return detail::FrameOps::distance(*this, m_data, other, result, true);
}

QzvSt ParamCoord::getElt(const ParamBase* index, ParamBase* result) const {
  return detail::FrameOps::getElt(*this, m_data.frame, index, result);
}

QzvSt ParamCoord::setElt(const ParamBase* index, const ParamBase* value) {
  return detail::FrameOps::setElt(*this, &m_data.frame, index, value);
}

}  // namespace qzv
