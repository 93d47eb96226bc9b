#pragma once
// Scene-object records: one detected (or configured) object instance and the
// state of one object category with all its instances. Plain value types that
// copy deeply (a record's room for in-place copies aside).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"

namespace qzv {

struct QzvObjMetaData {
  std::array<std::int32_t, 4> m_bbox{0, 0, 0, 0};  // x_min, y_min, x_max, y_max (pixels)
  std::vector<Eigen::Vector2d> m_kpts;             // key points, image coordinates
  std::vector<Eigen::Vector3d> m_kptsPos;          // key-point positions (m)
  QzvFrame m_objPose;                              // object pose
  std::vector<QzvFrame> m_graspPoses;              // grasp poses
  std::array<double, 6> m_uncertainty{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  std::int32_t m_coordinateId = 0;                 // 0 world, 1 to 3 cameras 0 to 2
  bool m_isValid = true;
  double m_doubleValue = 0.0;                      // custom value of kind double
  double m_intValue = 0.0;                         // custom value of kind int, held as a double
  std::string m_name;                              // custom value of kind text
};

// The room a record keeps for the pool's copies into it (QzvObjPool::copyObjInfo):
// the bounds that QzvObjPool::reserveRoom set, and the instances with their
// storage that the last copy needed no more, so that a later copy with more
// instances takes them back without allocating. Not part of the record's
// value: a copy of a record starts without room, and an assignment to a record
// keeps the room it has.
struct QzvObjRoom {
  QzvObjRoom() = default;
  QzvObjRoom(const QzvObjRoom&) noexcept {}
  QzvObjRoom(QzvObjRoom&&) noexcept = default;
  QzvObjRoom& operator=(const QzvObjRoom&) noexcept { return *this; }
  QzvObjRoom& operator=(QzvObjRoom&&) noexcept { return *this; }
  ~QzvObjRoom() = default;

  bool bounded = false;         // set by reserveRoom: a copy beyond the bounds is refused
  std::size_t instances = 0;    // instances of the category
  std::size_t keyPoints = 0;    // key points, key-point positions and grasp poses of an instance
  std::size_t textChars = 0;    // characters of the category name and of an instance's text
  std::vector<QzvObjMetaData> spare;
};

struct QzvObjState {
  std::string m_objName;                       // category name
  std::int32_t m_objNum = 0;                   // integer field of the category
  double m_detectedTime = 0.0;                 // detection time stamp
  std::vector<QzvObjMetaData> m_objMetaData;   // one entry per object instance
  QzvObjRoom m_room{};                         // storage for in-place copies, not part of the value
};

}  // namespace qzv
