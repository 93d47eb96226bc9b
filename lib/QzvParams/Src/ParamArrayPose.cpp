#include "ParamArrayPose.h"

#include "ParamPoseCommon.h"

namespace qzv {

using PoseOps = detail::ArrayOps<QzvFrame>;

ParamArrayPose::ParamArrayPose() {
  m_type = ParamType::ARRAY_POSE;
  m_dataDim = 7;
  m_hasData = true;
  m_availableOperatorTypes = detail::arrayOperatorTypes();
}

int ParamArrayPose::getArraySize() const { return static_cast<int>(m_data.size()); }

QzvSt ParamArrayPose::getStreamData(std::stringstream* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
  for (const QzvFrame& f : m_data) detail::writePoseNumbers(*out, f, true);
  return QZV_OK;
}

// Whole poses until the text ends or a word that is not a number starts the
// next pose. A pose cut short fails and leaves the array as it was.
QzvSt ParamArrayPose::loadStreamData(std::stringstream& in) {
  std::vector<QzvFrame> list;
  double first = 0.0;
  while (in >> first) {
    QzvFrame f;
    if (detail::readPoseTail(in, first, &f) != detail::PoseRead::Ok) {
      return _QZV_ERROR(QZV_FAULT, "parameter [{:s}]'s element {} has fewer than 6 numbers", m_name, list.size());
    }
    list.push_back(f);
  }
  if (!in.eof() && detail::nextTokenIsNonFinite(in)) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] refuses a value that is not a finite number", m_name);
  }
  m_data = std::move(list);
  m_hasData = true;
  return QZV_OK;
}

void ParamArrayPose::resetData() { m_data.clear(); }

QzvSt ParamArrayPose::getData(void* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
  *static_cast<std::vector<QzvFrame>*>(out) = m_data;
  return QZV_OK;
}

QzvSt ParamArrayPose::setData(const void* in) {
  if (in == nullptr) return _QZV_ERROR(QZV_FAULT);
  const auto* list = static_cast<const std::vector<QzvFrame>*>(in);
  if (list != &m_data) m_data = *list;
  m_hasData = true;
  return QZV_OK;
}

QzvSt ParamArrayPose::setData(const ParamBase* src) { return PoseOps::setData(*this, src); }
QzvSt ParamArrayPose::clone(const ParamBase* src) { return PoseOps::clone(*this, src); }

bool ParamArrayPose::equalTo(const ParamBase* param) const {
  std::vector<QzvFrame> data;
  if (!PoseOps::equalOperand(*this, param, &data)) return false;
  if (data.size() != m_data.size()) return false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (!detail::framesEqual(m_data[i], data[i])) return false;
  }
  return true;
}

QzvSt ParamArrayPose::getElt(const ParamBase* index, ParamBase* result) const {
  return PoseOps::getElt(*this, m_data, ParamType::POSE, index, result, "index is out of range in parameter [{:s}]");
}
QzvSt ParamArrayPose::setElt(const ParamBase* index, const ParamBase* value) {
  return PoseOps::setElt(*this, m_data, ParamType::POSE, index, value);
}
QzvSt ParamArrayPose::addElt(const ParamBase* value) { return PoseOps::addElt(*this, m_data, ParamType::POSE, value); }
QzvSt ParamArrayPose::insertElt(const ParamBase* index, const ParamBase* value) {
  return PoseOps::insertElt(*this, m_data, ParamType::POSE, index, value);
}
QzvSt ParamArrayPose::removeElt(const ParamBase* index) { return PoseOps::removeElt(*this, m_data, index); }
QzvSt ParamArrayPose::clearElt() {
  m_data.clear();
  return QZV_OK;
}

}  // namespace qzv
