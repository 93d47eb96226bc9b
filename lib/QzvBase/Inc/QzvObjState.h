#pragma once
// Scene-object records: one detected (or configured) object instance and the
// state of one object category with all its instances. Plain value types that
// copy deeply.
#include <array>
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

struct QzvObjState {
  std::string m_objName;                       // category name
  std::int32_t m_objNum = 0;                   // integer field of the category
  double m_detectedTime = 0.0;                 // detection time stamp
  std::vector<QzvObjMetaData> m_objMetaData;   // one entry per object instance
};

}  // namespace qzv
