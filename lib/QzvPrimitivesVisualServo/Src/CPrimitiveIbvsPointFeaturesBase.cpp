#include "CPrimitiveIbvsPointFeaturesBase.h"

#include "QzvObjPool.h"
#include "QzvPtMotionCommon.h"
#include "CMultiTaskController.h"
#include "QzvPtSets.h"
#include "QzvRobotData.h"

namespace qzv {

namespace {
constexpr std::uint32_t k_loopRate = 1000;
}

CPrimitiveIbvsPointFeaturesBase::CPrimitiveIbvsPointFeaturesBase() {
  // What an entry and the cycle fill, made here.
  m_objName.reserve(64);
  m_targetPixelsIn.reserve(k_maxFeatures);
  // The cycle's copy of a detection fits it or is refused.
  QzvObjPool::reserveRoom(&m_objState, k_detectionInstances, 2 * k_maxFeatures, 64);
}

QzvSt CPrimitiveIbvsPointFeaturesBase::updateInputParams() {
  const ParamSet& in = m_inputParams;
  QzvSt st = readInput(in, "objectName", &m_objName);
  if (st == QZV_OK) st = readInput(in, "objectIndex", &m_objIndex);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The targets are read in place: the list goes into storage of the most it may hold.
  const auto* targets = inputInPlace<std::vector<ParamVector2i>>(in, "targetFeaturesInPixels");
  if (targets == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [targetFeaturesInPixels]");
  if (targets->size() > k_maxFeatures)
    return _QZV_ERROR(QZV_FAULT, "number of target features [{}] should not be more than [{}]", targets->size(),
                      k_maxFeatures);
  m_targetPixelsIn.assign(targets->begin(), targets->end());
  if (m_targetPixelsIn.size() < k_minFeatures)
    return _QZV_ERROR(QZV_FAULT, "number of target features [{}] should not be less than [{}]", m_targetPixelsIn.size(),
                      k_minFeatures);
  if (m_objIndex < 0) return _QZV_ERROR(QZV_FAULT, "object index [{}] must not be negative", m_objIndex);
  return QZV_OK;
}

QzvSt CPrimitiveIbvsPointFeaturesBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_camIntrReceived = false;
  m_targetsValidated = false;
  m_n = 0;
  m_ftsReady = false;
  m_printInterval = 1.0;
  m_lastDetectStamp = 0.0;
  m_lastDetectPtTime = 0.0;
  return QZV_OK;
}

QzvSt CPrimitiveIbvsPointFeaturesBase::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (states.m_objPool == nullptr) return _QZV_ERROR(QZV_FAULT, "the state set holds no object pool");
  m_ftsReady = false;
  if (!checkCamIntrParams(states) || !checkTarFtsWithCamAndResize() || !objBookKeeping(states, &m_objState) ||
      !objTimeKeeping(states, &m_objState))
    return QZV_OK;
  updateCurFts(&m_objState);
  m_ftsReady = true;
  return QZV_OK;
}

bool CPrimitiveIbvsPointFeaturesBase::checkCamIntrParams(const QzvStateSet& states) {
  if (m_camIntrReceived) return true;
  // The detections are image points of the hand camera: its configured intrinsics.
  const QzvRobotData* data = m_controller->getRobotData();
  if (data != nullptr && !data->cameras.empty() && data->cameras[0].intrParams.width != 0 &&
      data->cameras[0].intrParams.height != 0 && data->cameras[0].intrParams.fx > 0.0f &&
      data->cameras[0].intrParams.fy > 0.0f) {
    m_camIntr = data->cameras[0].intrParams;
    _QZV_INFO("[{}] got the camera intrinsics", "checkCamIntrParams");
    m_camIntr.printInfo();
    m_camIntrReceived = true;
    return true;
  }
  _QZV_INTERVAL_WARNING(k_loopRate, m_printInterval, "camera info not available in the object pool, check AI stream");
  return false;
}

bool CPrimitiveIbvsPointFeaturesBase::checkTarFtsWithCamAndResize() {
  if (m_targetsValidated) return true;
  const int w = static_cast<int>(m_camIntr.width), h = static_cast<int>(m_camIntr.height);
  for (const ParamVector2i& p : m_targetPixelsIn) {
    if (p.x() < 0 || p.x() > w || p.y() < 0 || p.y() > h) {
      _QZV_INTERVAL_WARNING(k_loopRate, m_printInterval,
                            "recevied an invalid target ft where the pixels [{}, {}] are beyond the camera's view [{}, {}]",
                            p.x(), p.y(), w, h);
      return false;
    }
  }
  m_n = static_cast<unsigned>(m_targetPixelsIn.size());
  const Eigen::Index n2 = 2 * static_cast<Eigen::Index>(m_n);
  m_tarFtsPixels.setZero(n2);
  m_curFtsPixels.setZero(n2);
  m_tarFtsNormal.setZero(n2);
  m_curFtsNormal.setZero(n2);
  m_interactMat.setZero(n2, 6);
  m_interactMatInv.setZero(6, n2);
  for (unsigned i = 0; i < m_n; ++i) m_tarFtsPixels.segment<2>(2 * i) = m_targetPixelsIn[i];
  normalizeFts(m_tarFtsPixels, &m_tarFtsNormal);
  // The numbers go to the report itself (a text of them would be made on the cycle).
  _QZV_INFO("[{}] {} target features, the first at pixels ({}, {})", "checkTarFtsWithCamAndResize", m_n,
            m_tarFtsPixels[0], m_tarFtsPixels[1]);
  m_targetsValidated = true;
  return true;
}

void CPrimitiveIbvsPointFeaturesBase::normalizeFts(const FtsPixels& p, FtsNormal* out) const {
  for (Eigen::Index i = 0; i < p.size(); ++i) {
    (*out)[i] = (i % 2 == 0) ? (p[i] - static_cast<double>(m_camIntr.cx)) / m_camIntr.fx
                             : (p[i] - static_cast<double>(m_camIntr.cy)) / m_camIntr.fy;
  }
}

bool CPrimitiveIbvsPointFeaturesBase::objBookKeeping(const QzvStateSet& states, QzvObjState* obj) const {
  bool found = false;
  if (states.m_objPool->copyObjInfo(m_objName, obj, &found) != QZV_OK) {
    _QZV_INTERVAL_WARNING(k_loopRate, m_printInterval, "failed to copy object from the object pool data structure");
    return false;
  }
  if (!found) {
    _QZV_INTERVAL_WARNING(k_loopRate, m_printInterval, "no object found with name [{}] from the object pool", m_objName);
    return false;
  }
  const std::size_t idx = static_cast<std::size_t>(m_objIndex);
  if (obj->m_objMetaData.size() < idx + 1) {
    _QZV_INTERVAL_WARNING(k_loopRate, m_printInterval,
                          "received objects number [{}] is less than the requested target object index [{} + 1]",
                          obj->m_objMetaData.size(), m_objIndex);
    return false;
  }
  const QzvObjMetaData& meta = obj->m_objMetaData[idx];
  if (!meta.m_isValid) {
    _QZV_INTERVAL_WARNING(k_loopRate, m_printInterval, "received invalid data for object #{}", m_objIndex);
    return false;
  }
  if (meta.m_kpts.size() != m_n) {
    _QZV_INTERVAL_WARNING(k_loopRate, m_printInterval,
                          "received number of features [{}] and number of target features [{}] mismatch",
                          meta.m_kpts.size(), m_n);
    return false;
  }
  return true;
}

bool CPrimitiveIbvsPointFeaturesBase::objTimeKeeping(const QzvStateSet& states, const QzvObjState* obj) {
  if (obj->m_detectedTime - m_lastDetectStamp > 1e-9) {
    m_lastDetectStamp = obj->m_detectedTime;
    m_lastDetectPtTime = m_ptTime;
  }
  const double lost = m_ptTime - m_lastDetectPtTime;
  if (lost > k_lostTime) {
    _QZV_INTERVAL_WARNING(k_loopRate, m_printInterval, "object lost for [{:.2f}] s", lost);
    return false;
  }
  return true;
}

void CPrimitiveIbvsPointFeaturesBase::updateCurFts(const QzvObjState* obj) {
  const QzvObjMetaData& meta = obj->m_objMetaData[static_cast<std::size_t>(m_objIndex)];
  for (unsigned i = 0; i < m_n; ++i) {
    m_curFtsPixels[2 * i] = static_cast<int>(meta.m_kpts[i].x());
    m_curFtsPixels[2 * i + 1] = static_cast<int>(meta.m_kpts[i].y());
  }
  normalizeFts(m_curFtsPixels, &m_curFtsNormal);
}

void CPrimitiveIbvsPointFeaturesBase::printFtsSummary(bool pixels) const {
  if (!m_ftsReady) {
    _QZV_INTERVAL_WARNING(k_loopRate, m_printInterval, "[{}] features not ready, this print is skipped",
                          "printFtsSummary");
    return;
  }
  if (pixels) {
    _QZV_INTERVAL_INFO(k_loopRate, m_printInterval, "features in pixels\n     tar: [{}]\n     cur: [{}]\n    diff: [{}]",
                       matText(m_tarFtsPixels.transpose(), 3), matText(m_curFtsPixels.transpose(), 3),
                       matText((m_tarFtsPixels - m_curFtsPixels).transpose(), 3));
  } else {
    _QZV_INTERVAL_INFO(k_loopRate, m_printInterval,
                       "features normalized\n     tar: [{}]\n     cur: [{}]\n    diff: [{}]",
                       matText(m_tarFtsNormal.transpose(), 3), matText(m_curFtsNormal.transpose(), 3),
                       matText((m_tarFtsNormal - m_curFtsNormal).transpose(), 3));
  }
}

void CPrimitiveIbvsPointFeaturesBase::printCurFts(bool pixels) const {
  if (!m_ftsReady) {
    _QZV_INTERVAL_WARNING(k_loopRate, m_printInterval, "[{}] features not ready, this print is skipped", "printCurFts");
    return;
  }
  if (pixels) {
    _QZV_INTERVAL_INFO(k_loopRate, m_printInterval, "m_curFtsPixels: [{}]", matText(m_curFtsPixels.transpose(), 3));
  } else {
    _QZV_INTERVAL_INFO(k_loopRate, m_printInterval, "m_curFtsNormal: [{}]", matText(m_curFtsNormal.transpose(), 3));
  }
}

}  // namespace qzv
