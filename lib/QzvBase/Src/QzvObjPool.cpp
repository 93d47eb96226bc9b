#include "QzvObjPool.h"

#include <cctype>
#include <cstdint>
#include <string_view>

#include "QzvExcerpt.h"

namespace qzv {

std::string QzvObjPool::encodeID(const std::string& name, int index) {
  return name + "[" + std::to_string(index) + "]";
}

namespace {

// Decimal integer at the start of text: leading blanks and one sign allowed,
// reading stops at the first non-digit. False when there is no digit or the
// value has no 32-bit form.
bool readIndex(const std::string& text, std::size_t from, std::size_t to, int* out) {
  std::size_t i = from;
  while (i < to && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < to && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  std::size_t digits = 0;
  while (i < to && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL) return false;
    ++i;
    ++digits;
  }
  if (digits == 0) return false;
  if (negative) value = -value;
  if (value > 2147483647LL) return false;
  *out = static_cast<int>(value);
  return true;
}

enum class DecodeFault { none, leftBracket, format, rightBracket, index };

// Splits an identifier into the length of its name and its index, without
// reporting and without allocating.
DecodeFault splitID(const std::string& id, std::size_t* nameLen, int* index) {
  *nameLen = id.size();
  *index = 0;
  if (id.empty()) return DecodeFault::none;
  const std::size_t l = id.find('[');
  const std::size_t r = id.find(']');
  if (l == std::string::npos) return r != std::string::npos ? DecodeFault::leftBracket : DecodeFault::none;
  if (l == 0) return DecodeFault::format;
  if (r == std::string::npos) return DecodeFault::rightBracket;
  const std::size_t end = r > l ? r : id.size();
  if (!readIndex(id, l + 1, end, index)) return DecodeFault::index;
  *nameLen = l;
  return DecodeFault::none;
}

}  // namespace

QzvSt QzvObjPool::decodeID(const std::string& id, std::string* name, int* index) {
  if (name == nullptr || index == nullptr) return _QZV_ERROR(QZV_FAULT);
  std::size_t nameLen = 0;
  int value = 0;
  switch (splitID(id, &nameLen, &value)) {
    case DecodeFault::leftBracket:
      return _QZV_ERROR(QZV_FAULT, "cannot find left bracket in object ID [{:s}]", excerpt(id));
    case DecodeFault::format: return _QZV_ERROR(QZV_FAULT, "object ID [{:s}] format is not correct", excerpt(id));
    case DecodeFault::rightBracket:
      return _QZV_ERROR(QZV_FAULT, "cannot find right bracket in object ID [{:s}]", excerpt(id));
    case DecodeFault::index:
      return _QZV_ERROR(QZV_FAULT, "the index in object ID [{:s}] is not a 32-bit decimal integer", excerpt(id));
    case DecodeFault::none: break;
  }
  name->assign(id, 0, nameLen);
  *index = value;
  return QZV_OK;
}

const QzvObjState* QzvObjPool::findLocked(const std::string& name) const {
  for (const QzvObjState& s : m_objStates) {
    if (s.m_objName == name) return &s;
  }
  return nullptr;
}

QzvSt QzvObjPool::findInstanceLocked(const char* function, const std::string& id,
                                     const QzvObjMetaData** meta) const {
  *meta = nullptr;
  std::size_t nameLen = 0;
  int index = 0;
  if (splitID(id, &nameLen, &index) != DecodeFault::none) {
    std::string name;
    const QzvSt st = decodeID(id, &name, &index);  // reports the fault
    return _QzvErrorHandler(st, __FILE__, function, __LINE__, st);
  }
  const std::string_view name(id.data(), nameLen);
  for (const QzvObjState& s : m_objStates) {
    if (std::string_view(s.m_objName) != name) continue;
    if (index >= 0 && static_cast<std::size_t>(index) < s.m_objMetaData.size()) {
      *meta = &s.m_objMetaData[static_cast<std::size_t>(index)];
    }
    break;
  }
  return QZV_OK;
}

QzvSt QzvObjPool::addConfiguredObject(const std::string& name, const QzvFrame& poseWrd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (findLocked(name) != nullptr) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, "createObjectFromParams", __LINE__, QZV_FAULT,
                            "object [{:s}] already existed in the object map", name);
  }
  QzvObjState state;
  state.m_objName = name;
  state.m_objNum = 0;
  state.m_detectedTime = 0.0;
  QzvObjMetaData meta;
  meta.m_objPose = poseWrd;
  meta.m_coordinateId = 0;
  meta.m_isValid = true;
  state.m_objMetaData.push_back(meta);
  m_objStates.push_back(std::move(state));
  _QZV_INFO("added [{:s}] into object map", name);
  _QZV_INFO("object m_objMetaData pose = {}", meta.m_objPose.str());
  _QZV_INFO("object m_isValid = {}", meta.m_isValid);
  return QZV_OK;
}

QzvSt QzvObjPool::updateObjInfo(const QzvObjState& state) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (state.m_objName.empty()) return _QZV_ERROR(QZV_FAULT, "object name is null");
  for (auto it = m_objStates.begin(); it != m_objStates.end(); ++it) {
    if (it->m_objName != state.m_objName) continue;
    if (!state.m_objMetaData.empty() && state.m_objMetaData.front().m_isValid) {
      *it = state;
    } else {
      m_objStates.erase(it);
    }
    return QZV_OK;
  }
  m_objStates.push_back(state);
  _QZV_INFO("added [{:s}] into object map", excerpt(state.m_objName));
  return QZV_OK;
}

QzvSt QzvObjPool::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_objStates.clear();
  _QZV_INFO("cleared the object pool!");
  return QZV_OK;
}

QzvSt QzvObjPool::copyObjInfo(const std::string& name, QzvObjState* out, bool* found) const {
  if (out == nullptr || found == nullptr) return _QZV_ERROR(QZV_FAULT);
  std::lock_guard<std::mutex> lock(m_mutex);
  *found = false;
  const QzvObjState* s = findLocked(name);
  if (s != nullptr) {
    *out = *s;
    *found = true;
  }
  return QZV_OK;
}

bool QzvObjPool::tryFirstPose(std::string_view name, QzvFrame* pose, bool* found) const {
  std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  *found = false;
  for (const QzvObjState& s : m_objStates) {
    if (std::string_view(s.m_objName) != name) continue;
    if (!s.m_objMetaData.empty()) {
      *pose = s.m_objMetaData.front().m_objPose;
      *found = true;
    }
    break;
  }
  return true;
}

// The common frame of the identifier queries: flag, lookup, copy.
#define QZV_OBJ_QUERY(COPY)                                        \
  if (found == nullptr) return _QZV_ERROR(QZV_FAULT);              \
  *found = false;                                                  \
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);                \
  std::lock_guard<std::mutex> lock(m_mutex);                       \
  const QzvObjMetaData* meta = nullptr;                            \
  const QzvSt st = findInstanceLocked(__func__, id, &meta);        \
  if (st != QZV_OK) return st;                                     \
  if (meta == nullptr) return QZV_OK;                              \
  COPY;                                                            \
  *found = true;                                                   \
  return QZV_OK

QzvSt QzvObjPool::getObjectKeyPoints(const std::string& id, std::vector<Eigen::Vector2d>* out, bool* found) const {
  QZV_OBJ_QUERY(*out = meta->m_kpts);
}

QzvSt QzvObjPool::getObjectKeyPointsPos(const std::string& id, std::vector<Eigen::Vector3d>* out,
                                        bool* found) const {
  QZV_OBJ_QUERY(*out = meta->m_kptsPos);
}

QzvSt QzvObjPool::getObjectCustomData(const std::string& id, double* out, bool* found) const {
  QZV_OBJ_QUERY(*out = meta->m_doubleValue);
}

QzvSt QzvObjPool::getObjectCustomData(const std::string& id, int* out, bool* found) const {
  QZV_OBJ_QUERY({
    const double v = meta->m_intValue;
    // Truncation toward zero; values beyond the 32-bit range saturate.
    if (!(v > -2147483649.0)) {
      *out = INT32_MIN;
    } else if (!(v < 2147483648.0)) {
      *out = INT32_MAX;
    } else {
      *out = static_cast<int>(v);
    }
  });
}

QzvSt QzvObjPool::getObjectCustomData(const std::string& id, std::string* out, bool* found) const {
  QZV_OBJ_QUERY(*out = meta->m_name);
}

#undef QZV_OBJ_QUERY

QzvSt QzvObjPool::getObjectCoord(const std::string& id, QzvCoordinate* out, bool* found) const {
  if (found == nullptr) return _QZV_ERROR(QZV_FAULT);
  *found = false;
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  std::lock_guard<std::mutex> lock(m_mutex);
  const QzvObjMetaData* meta = nullptr;
  const QzvSt st = findInstanceLocked(__func__, id, &meta);
  if (st != QZV_OK) return st;
  if (meta == nullptr) return QZV_OK;
  out->frame = meta->m_objPose;
  switch (meta->m_coordinateId) {
    case 0:
      out->coordType = CoordinateType::WORLD;
      out->coordRef = k_worldOrigin;
      break;
    case 1:
      out->coordType = CoordinateType::CAMERA;
      out->coordRef = k_frameCam0;
      break;
    case 2:
      out->coordType = CoordinateType::CAMERA;
      out->coordRef = k_frameCam1;
      break;
    case 3:
      out->coordType = CoordinateType::CAMERA;
      out->coordRef = k_frameCam2;
      break;
    default: return _QZV_ERROR(QZV_FAULT, "cannot find the coordinate");
  }
  *found = true;
  return QZV_OK;
}

int QzvObjPool::getObjectCategoryNum() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_objStates.size());
}

int QzvObjPool::getObjectIDNum() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::size_t n = 0;
  for (const QzvObjState& s : m_objStates) n += s.m_objMetaData.size();
  return static_cast<int>(n);
}

QzvSt QzvObjPool::getObjectIDList(std::vector<std::string>* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const QzvObjState& s : m_objStates) {
    for (std::size_t i = 0; i < s.m_objMetaData.size(); ++i) out->push_back(encodeID(s.m_objName, static_cast<int>(i)));
  }
  return QZV_OK;
}

}  // namespace qzv
