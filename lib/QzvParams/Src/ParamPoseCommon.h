#pragma once
// Helpers shared by the pose and coordinate parameters and their arrays.
#include <sstream>
#include <vector>

#include "ParamData.h"
#include "QzvCoordinate.h"
#include "QzvFrame.h"
#include "QzvMathDefs.h"

namespace qzv::detail {

inline std::vector<ParamOperatorType> poseOperatorTypes() {
  return {ParamOperatorType::ADDITION,    ParamOperatorType::SUBTRACTION,   ParamOperatorType::MULTIPLICATION,
          ParamOperatorType::ELEMENT_GET, ParamOperatorType::ELEMENT_SET,   ParamOperatorType::POS_DISTANCE,
          ParamOperatorType::QUAT_DISTANCE, ParamOperatorType::INVERSE, ParamOperatorType::TRANS_OFFSET};
}

// x y z and the stored rotations about X, Y, Z (degrees), blank-separated.
// A negative zero is written as 0.
inline void writePoseNumbers(std::stringstream& out, const QzvFrame& f, bool trailingBlank) {
  out << f.m_pos[0] + 0.0 << ' ' << f.m_pos[1] + 0.0 << ' ' << f.m_pos[2] + 0.0 << ' ' << f.m_userEulerAngle[2] + 0.0
      << ' ' << f.m_userEulerAngle[1] + 0.0 << ' ' << f.m_userEulerAngle[0] + 0.0;
  if (trailingBlank) out << ' ';
}

enum class PoseRead { Ok, Incomplete, NotANumber };

// Reads the remaining five numbers of a pose whose first number is given;
// frame is untouched unless all are read.
inline PoseRead readPoseTail(std::stringstream& in, double first, QzvFrame* frame) {
  double v[6] = {first, 0, 0, 0, 0, 0};
  for (int i = 1; i < 6; ++i) {
    if (!(in >> v[i])) return in.eof() ? PoseRead::Incomplete : PoseRead::NotANumber;
  }
  frame->m_pos = Eigen::Vector3d(v[0], v[1], v[2]);
  frame->setUserEulerAngleZYX(v[5], v[4], v[3]);
  return PoseRead::Ok;
}

// Reads the six numbers of a pose into frame (untouched unless all six are read).
inline PoseRead readPoseNumbers(std::stringstream& in, QzvFrame* frame) {
  double first = 0.0;
  if (!(in >> first)) return in.eof() ? PoseRead::Incomplete : PoseRead::NotANumber;
  return readPoseTail(in, first, frame);
}

// Reads the rest of a coordinate after its first number: five numbers, the
// coordinate type word and the reference name. out is untouched on failure.
struct CoordReader {
  static QzvSt loadStreamData(std::stringstream& in, double first, const std::string& name, QzvCoordinate* out) {
    QzvCoordinate c = *out;
    const PoseRead r = readPoseTail(in, first, &c.frame);
    if (r != PoseRead::Ok) {
      return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] needs six numbers before the coordinate type", name);
    }
    std::string word;
    if (in.eof() || !(in >> word)) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] didn't specify the coordinate", name);
    CoordinateType type = CoordinateType::UNKNOWN;
    if (!coordTypeFromText(word, &type) || type == CoordinateType::UNKNOWN) {
      return _QZV_ERROR(QZV_FAULT, "cannot find the coordinate type [{}]", word);
    }
    c.coordType = type;
    std::string ref;
    if (in.eof() || !(in >> ref)) {
      return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] didn't specify the coordinate name", name);
    }
    c.coordRef = std::move(ref);
    *out = std::move(c);
    return QZV_OK;
  }
};

inline void writeCoordinate(std::stringstream& out, const QzvCoordinate& c, bool trailingBlank) {
  writePoseNumbers(out, c.frame, true);
  out << coordTypeText(c.coordType) << ' ' << c.coordRef;
  if (trailingBlank) out << ' ';
}

inline bool framesEqual(const QzvFrame& a, const QzvFrame& b) {
  return a.isEqual(b, k_paramEqualTolerance, k_paramEqualTolerance);
}

inline bool coordinatesEqual(const QzvCoordinate& a, const QzvCoordinate& b) {
  return framesEqual(a.frame, b.frame) && a.coordType == b.coordType && a.coordRef == b.coordRef;
}

inline bool posesEqual(const QzvFrame& a, const QzvFrame& b) { return framesEqual(a, b); }
inline bool posesEqual(const QzvCoordinate& a, const QzvCoordinate& b) { return coordinatesEqual(a, b); }

// The pose of a pose kind's value.
inline const QzvFrame& frameOf(const QzvFrame& f) { return f; }
inline const QzvFrame& frameOf(const QzvCoordinate& c) { return c.frame; }
inline QzvFrame& frameOf(QzvFrame& f) { return f; }
inline QzvFrame& frameOf(QzvCoordinate& c) { return c.frame; }

inline QzvSt poseKindMismatch(const char* function, const ParamBase& self, const ParamBase* other) {
  return _QZV_ERROR_IN(function, QZV_FAULT,
                       "parameter [{:s}] of type [{:s}] does not fit parameter [{:s}] of type [{:s}]", other->m_name,
                       paramTypeText(other->m_type), self.m_name, paramTypeText(self.m_type));
}

// The checks of an operation with an operand and a result of the given kinds.
inline QzvSt checkFrameOperands(const char* fn, const ParamBase& self, const ParamBase* operand,
                                const ParamBase* result, ParamType resultKind) {
  if (operand == nullptr || result == nullptr) return _QZV_ERROR_IN(fn, QZV_FAULT);
  if (!self.m_hasData) return _QZV_ERROR_IN(fn, QZV_FAULT, "parameter [{:s}] has no data", self.m_name);
  if (!operand->m_hasData) return _QZV_ERROR_IN(fn, QZV_FAULT, "parameter [{:s}] has no data", operand->m_name);
  if (operand->m_type != self.m_type) return poseKindMismatch(fn, self, operand);
  if (result->m_type != resultKind) return poseKindMismatch(fn, self, result);
  return QZV_OK;
}

// 0 add, 1 subtract (positions only, rotation and stored angles of t kept),
// 2 multiply t*o, 3 translation offset (t*o)*t^-1; the products get stored
// angles derived from their rotation.
inline QzvFrame combineFrames(const QzvFrame& t, const QzvFrame& o, int op) {
  QzvFrame r = t;
  switch (op) {
    case 0: r.m_pos = t.m_pos + o.m_pos; break;
    case 1: r.m_pos = t.m_pos - o.m_pos; break;
    case 2:
      r = t * o;
      r.updateUserEulerAngle();
      break;
    default:
      r = (t * o) * t.inverse();
      r.updateUserEulerAngle();
      break;
  }
  return r;
}

struct FrameOps {
  // Distance of positions (m) or quaternion distance into a DOUBLE result.
  template <typename T>
  static QzvSt distance(const ParamBase& self, const T& value, const ParamBase* other, ParamBase* result,
                        bool quaternion) {
    const char* fn = quaternion ? "quatDistance" : "posDistance";
    QzvSt st = checkFrameOperands(fn, self, other, result, ParamType::DOUBLE);
    if (st != QZV_OK) return st;
    T otherValue;
    st = other->getData(&otherValue);
    if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
    const QzvFrame& a = frameOf(value);
    const QzvFrame& b = frameOf(otherValue);
    const double d = quaternion ? _ComputeQuatDistance(b.getQuat(), a.getQuat()) : a.computePosDistance(b);
    st = result->setData(static_cast<const void*>(&d));
    if (st != QZV_OK) return _QZV_ERROR_IN(fn, st);
    return QZV_OK;
  }

  // Element 0-2: position (m); 3-5: rotation about X, Y, Z (deg) of the rotation's Z-Y-X angles.
  static QzvSt getElt(const ParamBase& self, const QzvFrame& frame, const ParamBase* index, ParamBase* result) {
    if (index == nullptr || result == nullptr) return _QZV_ERROR(QZV_FAULT);
    std::size_t i = 0;
    QzvSt st = indexIn("getElt", self, index, 6, "index is out of range in paramter [{:s}]", &i);
    if (st != QZV_OK) return st;
    if (result->m_type != ParamType::DOUBLE) return poseKindMismatch("getElt", self, result);
    double v = 0.0;
    if (i < 3) {
      v = frame.m_pos[i];
    } else {
      const Eigen::Vector3d zyx = frame.getEulerAngleZYX();
      v = zyx[5 - i] * k_paramRad2Deg;
    }
    st = result->setData(static_cast<const void*>(&v));
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }

  static QzvSt setElt(const ParamBase& self, QzvFrame* frame, const ParamBase* index, const ParamBase* value) {
    if (index == nullptr || value == nullptr) return _QZV_ERROR(QZV_FAULT);
    std::size_t i = 0;
    QzvSt st = indexIn("setElt", self, index, 6, "index is out of range in parameter [{:s}]", &i);
    if (st != QZV_OK) return st;
    double v = 0.0;
    if (value->m_type == ParamType::DOUBLE) {
      st = value->getData(&v);
    } else if (value->m_type == ParamType::INT) {
      int iv = 0;
      st = value->getData(&iv);
      v = iv;
    } else {
      return _QZV_ERROR(QZV_FAULT, "input variable is not DOUBLE/INT type in parameter extraction [{:s}]",
                        self.m_name);
    }
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (i < 3) {
      frame->m_pos[i] = v;
    } else {
      Eigen::Vector3d zyx = frame->getEulerAngleZYX();
      zyx[5 - i] = v * k_paramDeg2Rad;
      frame->setEulerAngleZYX(zyx[0], zyx[1], zyx[2]);
    }
    return QZV_OK;
  }
};

}  // namespace qzv::detail
