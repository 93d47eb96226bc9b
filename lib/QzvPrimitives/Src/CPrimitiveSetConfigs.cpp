/*
 * Moves through the joint configurations listed in a file, leaving the motion itself to
 * CPrimitiveJointSpaceMoveBase. fillSlotInputs passes only the file name to a slot; buildSlot then
 * reads the file into the slot's inputs and lets the base build from them. checkTermination ends
 * the primitive once the base's m_reached is set.
 */
#include "CPrimitiveSetConfigs.h"

#include "CPrimitiveMoveMicroLine.h"
#include "TrajectoryParser.h"

namespace qzv {

CPrimitiveSetConfigs::CPrimitiveSetConfigs() { m_typeName = "SETCONFIGS"; }

CPrimitiveSetConfigs::~CPrimitiveSetConfigs() { m_job.stop(); }

QzvSt CPrimitiveSetConfigs::updateInputParams() {
  QzvSt st = CPrimitiveJointSpaceMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "pathfile", &m_fileName)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Appends the file's configurations to list. Each must have one finite value per joint, and the
// checks finish before the append, so on failure list is unchanged.
QzvSt CPrimitiveSetConfigs::loadConfigurations(const std::string& folder, const std::string& fileName,
                                               std::vector<Eigen::VectorXd>& list) const {
  std::string path;
  QzvSt st = fileInFolder(folder + "/configs", fileName, &path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  TrajectoryParser parser;
  std::vector<Eigen::VectorXd> configs;
  st = parser.parseFile(path, JOINTCONFIGS);
  if (st == QZV_OK) st = parser.getConfigurations(configs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (configs.empty()) return _QZV_ERROR(QZV_FAULT, "file must have at least 1 configuration.");
  const Eigen::Index n = m_controller->getRobotData()->dof;
  for (std::size_t i = 0; i < configs.size(); ++i) {
    if (configs[i].size() != n || !configs[i].allFinite())
      return _QZV_ERROR(QZV_FAULT, "configuration {:d} of [{:s}] has {:d} values for {:d} joints", i + 1, fileName,
                        configs[i].size(), n);
  }
  list.insert(list.end(), configs.begin(), configs.end());
  return QZV_OK;
}

void CPrimitiveSetConfigs::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveJointSpaceMoveBase::reserveEntryStorage(dofs);
  m_fileName.reserve(k_reservedFileNameLength);
  // Reserved so that copying a name of up to this length into a slot needs no allocation.
  for (JobSlot& slot : m_slots) slot.file.reserve(k_reservedFileNameLength);
}

QzvSt CPrimitiveSetConfigs::fillSlotInputs(JobSlot& slot) {
  slot.inputCount = 0;
  slot.file = m_fileName;
  return QZV_OK;
}

QzvSt CPrimitiveSetConfigs::buildSlot(std::size_t index) {
  // The path: the position at job time, the position at entry, then the file's configurations
  // (the base puts the first in front).
  JobSlot& slot = m_slots[index];
  slot.inputCount = 0;
  // The entry position goes first and loadConfigurations appends after it, so a file with 3
  // configurations gives an inputCount of 4.
  slot.inputs.assign(1, slot.startPos);
  QzvSt st = loadConfigurations(m_controller->getRobotData()->config_path, slot.file, slot.inputs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Set only after a successful load; until then the count of 0 hides the partly filled inputs. It
  // must be in place before the base's buildSlot runs.
  slot.inputCount = slot.inputs.size();
  if (m_job.cancelled()) return QZV_OK;
  if ((st = CPrimitiveJointSpaceMoveBase::buildSlot(index)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSetConfigs::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveJointSpaceMoveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Read after the base's check, so that an arrival it has just recorded ends the primitive in the
  // same call.
  if (m_reached) {
    m_terminated = true;
    _QZV_INFO("[PrimitiveSetConfigurations] reached goal");
  }
  return QZV_OK;
}

}  // namespace qzv
