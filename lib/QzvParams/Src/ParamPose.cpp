#include "ParamPose.h"

#include "ParamPoseCommon.h"
#include "QzvMathDefs.h"

namespace qzv {

ParamPose::ParamPose() {
  m_type = ParamType::POSE;
  m_dataDim = 7;
  m_availableOperatorTypes = detail::poseOperatorTypes();
}

QzvSt ParamPose::getStreamData(std::stringstream* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
  detail::writePoseNumbers(*out, m_data, false);
  return QZV_OK;
}

QzvSt ParamPose::loadStreamData(std::stringstream& in) {
  QzvFrame frame = m_data;
  const detail::PoseRead r = detail::readPoseNumbers(in, &frame);
  if (r == detail::PoseRead::Incomplete) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}]'s data size is less than 6", m_name);
  }
  if (r == detail::PoseRead::NotANumber || !in.eof()) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}]'s data size is more than 6", m_name);
  }
  m_data = frame;
  m_hasData = true;
  return QZV_OK;
}

void ParamPose::resetData() { m_data.clear(); }

QzvSt ParamPose::getData(void* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
  *static_cast<QzvFrame*>(out) = m_data;
  return QZV_OK;
}

QzvSt ParamPose::setData(const void* in) {
  if (in == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_data = *static_cast<const QzvFrame*>(in);
  m_hasData = true;
  return QZV_OK;
}

QzvSt ParamPose::setData(const ParamBase* src) {
  if (src == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (src->m_type != m_type) return _QZV_ERROR(QZV_FAULT, "parameter type is not QzvFrame");
  QzvFrame frame;
  const QzvSt st = src->getData(&frame);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return setData(static_cast<const void*>(&frame));
}

QzvSt ParamPose::clone(const ParamBase* src) {
  if (src == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (src->m_type != m_type) return _QZV_ERROR(QZV_FAULT, "parameter type is not QzvFrame");
  m_name = src->m_name;
  m_hasData = false;
  if (!src->m_hasData) return QZV_OK;
  QzvFrame frame;
  const QzvSt st = src->getData(&frame);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return setData(static_cast<const void*>(&frame));
}

bool ParamPose::equalTo(const ParamBase* param) const {
  QzvFrame frame;
  if (!detail::equalOperand(*this, param, &frame)) return false;
  return detail::framesEqual(m_data, frame);
}

namespace {

enum class FrameOp { Add, Subtract, Multiply, TransOffset };

QzvSt poseBinary(const ParamPose& self, const ParamBase* operand, ParamBase* result, FrameOp op, const char* fn) {
  QzvSt st = detail::checkFrameOperands(fn, self, operand, result, ParamType::POSE);
  if (st != QZV_OK) return st;
  QzvFrame other;
  st = operand->getData(&other);
  if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
  const QzvFrame out = detail::combineFrames(self.m_data, other, static_cast<int>(op));
  st = result->setData(static_cast<const void*>(&out));
  if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
  return QZV_OK;
}

}  // namespace

QzvSt ParamPose::add(const ParamBase* operand, ParamBase* result) const {
  return poseBinary(*this, operand, result, FrameOp::Add, "add");
}
QzvSt ParamPose::subtract(const ParamBase* operand, ParamBase* result) const {
  return poseBinary(*this, operand, result, FrameOp::Subtract, "subtract");
}
QzvSt ParamPose::multiply(const ParamBase* operand, ParamBase* result) const {
  return poseBinary(*this, operand, result, FrameOp::Multiply, "multiply");
}
QzvSt ParamPose::transOffset(const ParamBase* offset, ParamBase* result) const {
  return poseBinary(*this, offset, result, FrameOp::TransOffset, "transOffset");
}

QzvSt ParamPose::inversion(ParamBase* result) const {
  if (result == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
  if (result->m_type != ParamType::POSE) return detail::poseKindMismatch("inversion", *this, result);
  QzvFrame out = m_data.inverse();
  out.updateUserEulerAngle();
  const QzvSt st = result->setData(static_cast<const void*>(&out));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt ParamPose::posDistance(const ParamBase* other, ParamBase* result) const {
  return detail::FrameOps::distance(*this, m_data, other, result, false);
}

QzvSt ParamPose::quatDistance(const ParamBase* other, ParamBase* result) const {
  return detail::FrameOps::distance(*this, m_data, other, result, true);
}

QzvSt ParamPose::getElt(const ParamBase* index, ParamBase* result) const {
  return detail::FrameOps::getElt(*this, m_data, index, result);
}

QzvSt ParamPose::setElt(const ParamBase* index, const ParamBase* value) {
  return detail::FrameOps::setElt(*this, &m_data, index, value);
}

}  // namespace qzv
