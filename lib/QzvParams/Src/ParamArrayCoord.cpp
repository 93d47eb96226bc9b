#include "ParamArrayCoord.h"

#include "ParamPoseCommon.h"

namespace qzv {

using CoordOps = detail::ArrayOps<QzvCoordinate>;

ParamArrayCoord::ParamArrayCoord() {
  m_type = ParamType::ARRAY_COORD;
  m_dataDim = 9;
  m_hasData = true;
  m_availableOperatorTypes = detail::arrayOperatorTypes();
}

int ParamArrayCoord::getArraySize() const { return static_cast<int>(m_data.size()); }

QzvSt ParamArrayCoord::getStreamData(std::stringstream* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
  for (const QzvCoordinate& c : m_data) detail::writeCoordinate(*out, c, true);
  return QZV_OK;
}

// Whole coordinates until the text ends or a word that is not a number
// starts the next one. A coordinate cut short or with an unknown type fails and
// leaves the array as it was.
QzvSt ParamArrayCoord::loadStreamData(std::stringstream& in) {
  std::vector<QzvCoordinate> list;
  double first = 0.0;
  while (in >> first) {
    QzvCoordinate c;
    const QzvSt st = detail::CoordReader::loadStreamData(in, first, m_name, &c);
    if (st != QZV_OK) return _QZV_ERROR(st);
    list.push_back(std::move(c));
  }
  if (!in.eof() && detail::nextTokenIsNonFinite(in)) {
    return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] refuses a value that is not a finite number", m_name);
  }
  m_data = std::move(list);
  m_hasData = true;
  return QZV_OK;
}

void ParamArrayCoord::resetData() { m_data.clear(); }

QzvSt ParamArrayCoord::getData(void* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", m_name);
  *static_cast<std::vector<QzvCoordinate>*>(out) = m_data;
  return QZV_OK;
}

QzvSt ParamArrayCoord::setData(const void* in) {
  if (in == nullptr) return _QZV_ERROR(QZV_FAULT);
  const auto* list = static_cast<const std::vector<QzvCoordinate>*>(in);
  if (list != &m_data) m_data = *list;
  m_hasData = true;
  return QZV_OK;
}

QzvSt ParamArrayCoord::setData(const ParamBase* src) { return CoordOps::setData(*this, src); }
QzvSt ParamArrayCoord::clone(const ParamBase* src) { return CoordOps::clone(*this, src); }

bool ParamArrayCoord::equalTo(const ParamBase* param) const {
  std::vector<QzvCoordinate> data;
  if (!CoordOps::equalOperand(*this, param, &data)) return false;
  if (data.size() != m_data.size()) return false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (!detail::coordinatesEqual(m_data[i], data[i])) return false;
  }
  return true;
}

QzvSt ParamArrayCoord::getElt(const ParamBase* index, ParamBase* result) const {
  return CoordOps::getElt(*this, m_data, ParamType::COORD, index, result, "index is out of range in paramter [{:s}]");
}
QzvSt ParamArrayCoord::setElt(const ParamBase* index, const ParamBase* value) {
  return CoordOps::setElt(*this, m_data, ParamType::COORD, index, value);
}
QzvSt ParamArrayCoord::addElt(const ParamBase* value) { return CoordOps::addElt(*this, m_data, ParamType::COORD, value); }
QzvSt ParamArrayCoord::insertElt(const ParamBase* index, const ParamBase* value) {
  return CoordOps::insertElt(*this, m_data, ParamType::COORD, index, value);
}
QzvSt ParamArrayCoord::removeElt(const ParamBase* index) { return CoordOps::removeElt(*this, m_data, index); }
QzvSt ParamArrayCoord::clearElt() {
  m_data.clear();
  return QZV_OK;
}

}  // namespace qzv
