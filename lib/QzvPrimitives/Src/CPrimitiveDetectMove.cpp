/*
 * Runs two child nodes in turn: a detector that looks for an object, then a move to a pose derived
 * from it. updateInputParams hands the object name, type and camera to the detector, and enter
 * starts it. checkTermination polls the active node and, once the object is found, writes the
 * move's target and switches over. The macro ends when the move reports its target reached, or
 * when the detector ends without an object.
 */
#include "CPrimitiveDetectMove.h"

#include "CPrimitiveDetector.h"
#include "CPrimitiveMove.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

namespace {
constexpr const char* k_detector = "detector";
constexpr const char* k_move = "move";
}  // namespace

CPrimitiveDetectMove::CPrimitiveDetectMove() { m_typeName = "DETECTMOVE"; }

CPrimitiveDetectMove::~CPrimitiveDetectMove() = default;

QzvSt CPrimitiveDetectMove::updateInputParams() {
  std::string name, type;
  // The preset -1 means that no camera was given. Other negative ids pass here and are refused by
  // the detector's enter.
  int camId = -1;
  QzvSt st = readInput(m_inputParams, "objName", &name);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (name.empty()) return _QZV_ERROR(QZV_FAULT, "did not specify object name yet");
  if ((st = readInput(m_inputParams, "objDetectionType", &type)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = CPrimitiveDetector::detectionTypeOf(type, &m_detectionType)) != QZV_OK) return _QZV_ERROR(st);
  st = readInput(m_inputParams, "toolObjPose", &m_toolObjPose);
  if (st == QZV_OK) st = readInput(m_inputParams, "camId", &camId);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (camId == -1) return _QZV_ERROR(QZV_FAULT, "did not specify the camera yet");
  auto* detector = dynamic_cast<CPrimitiveDetector*>(getPrimitive(k_detector));
  if (detector == nullptr) return _QZV_ERROR(QZV_FAULT);
  // The detector checks these again at its entry: a refused write shows there.
  (void)detector->setInputParamsData("objName", &name);
  (void)detector->setInputParamsData("objDetectionType", &type);
  (void)detector->setInputParamsData("camId", &camId);
  return QZV_OK;
}

QzvSt CPrimitiveDetectMove::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Looked up before the detector starts, so a macro without a usable Move node fails at entry and
  // not after a completed detection. checkTermination uses the stored pointer later.
  m_move = dynamic_cast<CPrimitiveMove*>(getPrimitive(k_move));
  if (m_move == nullptr) return _QZV_ERROR(QZV_FAULT, "macro [{:s}] has no Move node {:s}", m_ptName, k_move);
  m_terminated = false;
  if ((st = transit(k_detector, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Type 2 composes the full poses, so the offset turns with the object. Type 1 has no use for the
// object's rotation: it keeps that of the TCP and adds the offset along the world axes. For an
// object at (1, 0, 0) turned 90 degrees about z and an offset of (0.1, 0, 0), type 2 gives the
// position (1, 0.1, 0) and type 1 gives (1.1, 0, 0).
QzvSt CPrimitiveDetectMove::computeTarget(const QzvFrame& object, const QzvFrame& tcp, QzvFrame* target) const {
  if (m_detectionType == 2) {
    *target = object * m_toolObjPose;
  } else if (m_detectionType == 1) {
    target->m_rot = tcp.m_rot;
    target->m_pos = object.m_pos + m_toolObjPose.m_pos;
  } else {
    return _QZV_ERROR(QZV_FAULT, "unsupported object detection type: {:s}",
                      std::string(DetectionTypeName[static_cast<std::size_t>(m_detectionType)]));
  }
  return QZV_OK;
}

QzvSt CPrimitiveDetectMove::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_curPt == nullptr) return _QZV_ERROR(QZV_FAULT, "macro [{:s}] has no active node", m_ptName);
  // The child is checked first, so the flags read below belong to this cycle.
  QzvSt st = m_curPt->checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_curPt->getPtName() == k_detector && m_curPt->m_terminated) {
    auto* detector = dynamic_cast<CPrimitiveDetector*>(m_curPt);
    if (detector == nullptr) return _QZV_ERROR(QZV_FAULT);
    // The detector also terminates on a timeout, so m_found has to tell the two outcomes apart. A
    // missing object ends the macro with a warning and an OK status, not with an error.
    if (!detector->m_found) {
      m_terminated = true;
      _QZV_WARNING("failed to detect the object");
      return QZV_OK;
    }
    QzvFrame target;
    // The TCP pose is read at the moment of the switch, so a type 1 target keeps the orientation
    // the tool has now.
    if ((st = computeTarget(detector->m_objPose, m_controller->getDynamics()->m_tcpPose, &target)) != QZV_OK)
      return _QZV_ERROR(st);
    QzvCoordinate coord;
    coord.frame = target;
    coord.coordType = CoordinateType::WORLD;
    coord.coordRef = k_worldOrigin;
    // The target has to be in the Move node's inputs before transit starts that node.
    if ((st = m_move->setInputParamsData("target", &coord)) != QZV_OK) return _QZV_ERROR(st);
    _QZV_INFO("move to target ({:f}, {:f}, {:f})", target.m_pos.x(), target.m_pos.y(), target.m_pos.z());
    if (cmds == nullptr || cmds->m_aiCmds == nullptr) return _QZV_ERROR(QZV_FAULT, "no AI command parameters");
    const std::string idle = "IDLE";
    if ((st = cmds->m_aiCmds->setData("command", &idle)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = transit(k_move, states, cmds)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  // The macro's end hangs on m_reachedTarget, not on the Move node's own m_terminated.
  if (m_curPt->getPtName() == k_move && m_move != nullptr && m_move->m_reachedTarget) {
    m_terminated = true;
    if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

}  // namespace qzv
