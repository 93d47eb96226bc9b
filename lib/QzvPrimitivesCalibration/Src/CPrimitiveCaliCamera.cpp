/*
 * Supplies the two kinds of camera calibration that the shared stage machine runs: a camera on
 * link7 that looks at an object from fixed viewpoints, and a camera fixed in the world while the
 * arm takes random orientations about a centre. The constructors choose the calibration type and
 * the move sub-primitive, and updateInputParams checks the parameters and fills m_poseInputs. The
 * pose generators work from the copy of these inputs passed to them, because they run in a pool
 * job. The parent link checks refuse, at entry, a camera whose configured mounting does not fit
 * the kind.
 */
#include "CPrimitiveCaliCamera.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include <Eigen/Geometry>

#include "CPrimitiveMoveCam.h"
#include "CPrimitiveMoveL.h"
#include "ParamData.h"

namespace qzv {

namespace {
constexpr double k_deg = 0.017453292519943295;

QzvCoordinate worldCoord(const QzvFrame& f) {
  QzvCoordinate c;
  c.frame = f;
  c.coordType = CoordinateType::WORLD;
  c.coordRef = k_worldOrigin;
  return c;
}

QzvSt readCommon(CPrimitiveCaliCamBase& pt, PtIOParams& in) {
  QzvSt st = in.getData("holdTimeLength", &pt.m_holdTimeLength);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The finiteness test is needed besides the sign test: NaN < 0.0 is false, and with a NaN length
  // the comparison in the hold stage would never become true.
  if (!std::isfinite(pt.m_holdTimeLength) || pt.m_holdTimeLength < 0.0) {
    return _QZV_ERROR(QZV_FAULT, "holdTimeLength must not be negative");
  }
  _QZV_INFO("\t holdTimeLength: {:f}", pt.m_holdTimeLength);
  return QZV_OK;
}

// A null pointer stands for both a missing sub-primitive and one of the wrong class, as the
// callers pass the result of a dynamic_cast. The base class uses m_movePrimitive in MOVE_CHECK
// without testing it, so entry must not succeed unless this has set it.
QzvSt findMove(CPrimitiveCaliCamBase& pt, CPrimitiveCartesianMoveBase* move) {
  if (move == nullptr) return _QZV_ERROR(QZV_FAULT, "the move sub-primitive {:s} is missing or of another kind", pt.m_moveName);
  QzvSt st = move->setGoalTolerance(0.002, 0.05);
  if (st != QZV_OK) return _QZV_ERROR(st);
  pt.m_movePrimitive = move;
  return QZV_OK;
}
}  // namespace

// ---- in-hand camera -----------------------------------------------------------

CPrimitiveCaliInHandCamera::CPrimitiveCaliInHandCamera() {
  m_typeName = "CALI_INHAND_CAMERA";
  m_caliType = proto_ai_cmds::TYPE_INHAND;
  m_moveName = "moveCam";
  // Default object position, which is also the centre of the sphere on which generateCaliPoses
  // places the camera.
  m_poseInputs.objPose.m_pos = Eigen::Vector3d(0.3, 0.0, 0.0);
}

QzvSt CPrimitiveCaliInHandCamera::updateInputParams() {
  ParamVector3d obj;
  QzvSt st = m_inputParams.getData("objPosition", &obj);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Tested before the assignment, so a bad value leaves the last good object position in place.
  if (!obj.allFinite()) return _QZV_ERROR(QZV_FAULT, "objPosition must be finite");
  m_poseInputs.objPose.m_pos = obj;
  _QZV_INFO("\t m_objPose.m_pos: {:f}, {:f}, {:f}", obj[0], obj[1], obj[2]);
  if ((st = m_inputParams.getData("ifWaitFeedback", &m_ifWaitFeedback)) != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("\t m_ifWaitFeedback: {:d} after update param", m_ifWaitFeedback ? 1 : 0);
  if ((st = readCommon(*this, m_inputParams)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readCamId()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliInHandCamera::findMovePrimitive() {
  return findMove(*this, dynamic_cast<CPrimitiveMoveCam*>(getPrimitive(m_moveName)));
}

// Places the camera at 25 points on a sphere of radius 0.45 about (0.3, 0, 0), each pair giving
// the angle from the vertical and the angle about it in degrees. The pair {30, 0} gives p = (0.3 +
// 0.45 * 0.5, 0, 0.45 * 0.866) = (0.525, 0, 0.390). The arm visits the points in table order.
QzvSt CPrimitiveCaliInHandCamera::generateCaliPoses(const CaliPoseInputs& in, std::vector<QzvCoordinate>* poses) const {
  poses->clear();
  static constexpr double k_pairs[25][2] = {
      {30, -20}, {35, -20}, {40, -20}, {45, -20}, {50, -20}, {50, -35}, {45, -35}, {40, -35}, {35, -35},
      {30, -35}, {30, 0},   {35, 0},   {40, 0},   {45, 0},   {50, 0},   {30, 20},  {35, 20},  {40, 20},
      {45, 20},  {50, 20},  {30, 40},  {35, 40},  {40, 40},  {45, 40},  {50, 40}};
  for (const auto& pair : k_pairs) {
    const double theta = pair[0] * k_deg, phi = pair[1] * k_deg;
    _QZV_INFO("degree {}, {}", theta, phi);
    const Eigen::Vector3d p(0.3 + 0.45 * std::sin(theta) * std::cos(phi), 0.45 * std::sin(theta) * std::sin(phi),
                            0.45 * std::cos(theta));
    // The viewing direction follows the object position, but the sphere does not: moving the
    // object turns the camera and leaves its positions unchanged.
    Eigen::Vector3d d = in.objPose.m_pos - p;
    if (d.norm() > 0.0) d.normalize();
    // The shortest rotation that takes the z axis onto the viewing direction; the roll about that
    // direction follows from it and is not set separately.
    const Eigen::Quaterniond q = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), d);
    poses->push_back(worldCoord(QzvFrame(p, q.toRotationMatrix())));
  }
  _QZV_INFO("total camera pose number = {:d}", poses->size());
  return QZV_OK;
}

// The list is indexed by the number of joints, so 7 joints select the entry at index 7. A shorter
// list gives an empty name, which would go into the record as it is.
std::string CPrimitiveCaliInHandCamera::getParentLinkName() const {
  const QzvRobotData* rd = m_controller->getRobotData();
  _QZV_INFO("dofs: {:d}", rd->dof);
  const auto k = static_cast<std::size_t>(rd->dof);
  return k < rd->links.size() ? rd->links[k].linkName : std::string();
}

// Looks for a configured camera with the chosen id that hangs on link7; a camera without a parent
// link does not qualify.
QzvSt CPrimitiveCaliInHandCamera::checkParentLink() const {
  for (const QzvCamConfig& c : m_controller->getRobotData()->cameras) {
    if (static_cast<std::int32_t>(c.cameraId) == m_camIndex && c.parentLink != nullptr &&
        c.parentLink->linkName == "link7") {
      return QZV_OK;
    }
  }
  return _QZV_ERROR_UI(QZV_FAULT, "parent link should be 'link7', please double check camera id");
}

// ---- global camera ------------------------------------------------------------

CPrimitiveCaliGlobalCamera::CPrimitiveCaliGlobalCamera() {
  m_typeName = "CALI_GLOBAL_CAMERA";
  m_caliType = proto_ai_cmds::TYPE_GLOBAL;
  m_moveName = "MoveL";
}

QzvSt CPrimitiveCaliGlobalCamera::updateInputParams() {
  QzvSt st = m_inputParams.getData("ifWaitFeedback", &m_ifWaitFeedback);
  if (st != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("\t m_ifWaitFeedback: {:d} after update param", m_ifWaitFeedback ? 1 : 0);
  if ((st = readCommon(*this, m_inputParams)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readCamId()) != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("m_caliFilePrefix: {:s}", m_caliFilePrefix);
  QzvCoordinate centre;
  if ((st = m_inputParams.getData("rotationCenter", &centre)) != QZV_OK) return _QZV_ERROR(st);
  m_poseInputs.rotationCenter = centre.frame;
  PoseTextBuf text;
  _QZV_INFO("rotationCenter: {:s}", poseText(m_poseInputs.rotationCenter, text));
  ParamVector3d shift;
  if ((st = m_inputParams.getData("rotationShift", &shift)) != QZV_OK) return _QZV_ERROR(st);
  if (!shift.allFinite()) return _QZV_ERROR(QZV_FAULT, "rotationShift must be finite");
  m_poseInputs.rotationShift = shift;
  _QZV_INFO("\t rotationShift: {:f}, {:f}, {:f}", shift[0], shift[1], shift[2]);
  std::int32_t& samples = m_poseInputs.sampleNum;
  if ((st = m_inputParams.getData("sampleNum", &samples)) != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("\t sampleNum: {:d}", samples);
  // At least one sample is needed because the set-up treats an empty pose list as a failure.
  if (samples < 1 || samples > k_maxSamples) {
    return _QZV_ERROR(QZV_FAULT, "sampleNum {:d} must lie in 1 .. {:d}", samples, k_maxSamples);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliGlobalCamera::findMovePrimitive() {
  return findMove(*this, dynamic_cast<CPrimitiveMoveL*>(getPrimitive(m_moveName)));
}

// Turns the centre's orientation at random and then shifts the position so that the point at
// rotationShift in the moving frame stays on the centre: p = pc - R * shift gives p + R * shift =
// pc for any R.
QzvSt CPrimitiveCaliGlobalCamera::generateCaliPoses(const CaliPoseInputs& in, std::vector<QzvCoordinate>* poses) const {
  poses->clear();
  const Eigen::Matrix3d& Rc = in.rotationCenter.m_rot;
  const Eigen::Vector3d& pc = in.rotationCenter.m_pos;
  // Seeded with the time in whole seconds, so runs started in different seconds draw different
  // poses.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  for (std::int32_t i = 0; i < in.sampleNum; ++i) {
    // The remainder lies in 0 to 100, so a lies in -50 to 50 and the angle in -0.5 to 0.5 rad; a
    // remainder of 73 gives 23 and thus 0.23 rad.
    const int a = std::rand() % 101 - 50;
    const int b = std::rand() % 101 - 50;
    const Eigen::Matrix3d Rx = Eigen::AngleAxisd(0.01 * a, Eigen::Vector3d::UnitX()).toRotationMatrix();
    const Eigen::Matrix3d Rz = Eigen::AngleAxisd(0.01 * b, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    // Multiplying from the left turns about the world's z axis, from the right about the frame's
    // own x axis, so the order of the factors matters.
    const Eigen::Matrix3d R = Rz * Rc * Rx;
    poses->push_back(worldCoord(QzvFrame(Eigen::Vector3d(pc - R * in.rotationShift), R)));
  }
  _QZV_INFO("total camera pose number = {:d}", poses->size());
  return QZV_OK;
}

std::string CPrimitiveCaliGlobalCamera::getParentLinkName() const { return "world"; }

// A null parent link in the configuration stands for mounting in the world, matching the name
// getParentLinkName puts into the record.
QzvSt CPrimitiveCaliGlobalCamera::checkParentLink() const {
  for (const QzvCamConfig& c : m_controller->getRobotData()->cameras) {
    if (static_cast<std::int32_t>(c.cameraId) == m_camIndex && c.parentLink == nullptr) return QZV_OK;
  }
  return _QZV_ERROR_UI(QZV_FAULT, "parent link should be 'world', please double check camera id");
}

}  // namespace qzv
