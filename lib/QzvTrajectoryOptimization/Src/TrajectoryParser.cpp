/*
 * Reads a text file of trajectory rows into lists and hands those lists out by appending them to
 * the caller's vectors. A parse first clears the lists, then loads the whole text, turns each line
 * into numbers and sorts them into lists by the file kind, and finally checks that the lists
 * needed for that kind are filled. Any refusal clears the lists again, so the getters see either a
 * complete file or nothing. The section flags carry state from one line to the next while a file
 * of joint moves is read.
 */
#include "TrajectoryParser.h"

#include "QzvFileSystem.h"

#include <filesystem>
#include <sstream>
#include <system_error>

namespace qzv {

namespace {

// The numbers at the start of the line; at most one more than the row limit.
std::vector<double> readRow(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> row;
  // Extraction stops at the first text that is not a number, so "1 2 abc" gives the two values 1
  // and 2.
  double v;
  while (row.size() <= k_maxTrajectoryRowValues && in >> v) row.push_back(v);
  return row;
}

// The pose x y z qw qx qy qz at offset; false when the quaternion, checked as
// the file holds it, is not a unit quaternion (it is normalised otherwise).
bool poseFrom(const std::vector<double>& row, std::size_t offset, QzvFrame* f) {
  if (!f->setUnitRotVec(Eigen::Vector4d(row[offset + 3], row[offset + 4], row[offset + 5], row[offset + 6]))) {
    return false;
  }
  // The position is written only after the orientation was accepted, so a refused row leaves it as
  // it was.
  f->m_pos = Eigen::Vector3d(row[offset], row[offset + 1], row[offset + 2]);
  return true;
}

Eigen::VectorXd toVector(const std::vector<double>& row, std::size_t offset = 0) {
  // offset must not exceed row.size(), because the unsigned difference would wrap. The joint path
  // case meets this by refusing an empty row before it asks for offset 1.
  Eigen::VectorXd v(static_cast<Eigen::Index>(row.size() - offset));
  for (std::size_t i = offset; i < row.size(); ++i) v[static_cast<Eigen::Index>(i - offset)] = row[i];
  return v;
}

}  // namespace

TrajectoryParser::TrajectoryParser() { (void)reset(); }  // only clears the lists

// Leaves m_fileType alone; only the lists and section flags are cleared.
QzvSt TrajectoryParser::reset() {
  m_goalJntPos.clear();
  m_goalWrench.clear();
  m_maxJntVel.clear();
  m_maxJntAccel.clear();
  m_times.clear();
  m_goalPoses.clear();
  m_inPositionSection = m_inVelocitySection = m_inAccelerationSection = false;
  return QZV_OK;
}

QzvSt TrajectoryParser::parseFile(std::string path, unsigned fileType) {
  const QzvSt st = parseRows(path, fileType);
  if (st != QZV_OK) (void)reset();  // a refused file leaves no rows behind
  return st;
}

QzvSt TrajectoryParser::parseRows(const std::string& path, unsigned fileType) {
  // Stored before the kind is checked, so it names the last requested kind even when the parse is
  // refused.
  m_fileType = fileType;
  (void)reset();  // only clears the lists; it cannot fail
  // The range test relies on JOINTCONFIGS being the lowest and HYBRIDPATH the highest kind. A new
  // kind outside these two ends would be refused here.
  if (fileType < JOINTCONFIGS || fileType > HYBRIDPATH)
    return _QZV_ERROR(QZV_FAULT, "unknown trajectory file type {} for {}", fileType, path);
  std::string text, why;
  if (filesystem::_ReadNamedFile(path, k_maxTrajectoryFileBytes, &text, &why) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "cannot open trajectory file {}: {}", path, why);
  }
  std::istringstream file(text);

  std::string line;
  std::size_t lineNo = 0;
  std::size_t rows = 0;
  while (std::getline(file, line)) {
    // Counts skipped lines too, so the number in a message matches the line in the file.
    ++lineNo;
    // A leading space marks a line to skip, so data has to start in the first column.
    if (line.empty() || line[0] == '#' || line[0] == ' ') continue;
    // Section headers count towards this limit as well, while blank lines and comments do not.
    if (++rows > k_maxTrajectoryFileRows)
      return _QZV_ERROR(QZV_FAULT, "trajectory file {} holds more than {} rows", path, k_maxTrajectoryFileRows);
    if (fileType == MOVEJOINTSPACE && line[0] == '<') {
      // Only the start of the line is compared, so text after the tag is ignored. A line shorter
      // than the tag simply compares unequal.
      const bool pos = line.compare(0, 10, "<position>") == 0;
      const bool vel = line.compare(0, 10, "<velocity>") == 0;
      const bool acc = line.compare(0, 14, "<acceleration>") == 0;
      if (pos || vel || acc) {
        // All three flags are set together, which keeps at most one section open at a time.
        m_inPositionSection = pos;
        m_inVelocitySection = vel;
        m_inAccelerationSection = acc;
        continue;
      }
    }
    const std::vector<double> row = readRow(line);
    // readRow stops one value past the limit, so a row exactly at the limit passes and any longer
    // one is caught here without reading the rest of it.
    if (row.size() > k_maxTrajectoryRowValues)
      return _QZV_ERROR(QZV_FAULT, "{} line {}: more than {} values in a row", path, lineNo, k_maxTrajectoryRowValues);
    QzvFrame pose;
    // Reads up to row[offset + 6], so each case checks the row length before calling it: 7 values
    // for offset 0 and 8 for offset 1. The message with the line number is made here, and the
    // callers just return the fault.
    auto takePose = [&](std::size_t offset) -> QzvSt {
      if (poseFrom(row, offset, &pose)) return QZV_OK;
      return _QZV_ERROR(QZV_FAULT, "{} line {}: the orientation ({}, {}, {}, {}) is not a unit quaternion", path, lineNo,
                        row[offset + 3], row[offset + 4], row[offset + 5], row[offset + 6]);
    };
    switch (fileType) {
      case JOINTCONFIGS:
        m_goalJntPos.push_back(toVector(row));
        break;
      case JOINTPATH:
        if (row.empty())
          return _QZV_ERROR(QZV_FAULT, "{} line {}: a joint path row needs a time stamp", path, lineNo);
        m_times.push_back(row[0]);
        m_goalJntPos.push_back(toVector(row, 1));
        break;
      case CARTCONFIGS:
        // Values after the seventh are ignored here, unlike in a hybrid path row, which must match
        // its length exactly.
        if (row.size() < 7)
          return _QZV_ERROR(QZV_FAULT, "{} line {}: a pose row needs 7 values, found {}", path, lineNo, row.size());
        if (takePose(0) != QZV_OK) return QZV_FAULT;
        m_goalPoses.push_back(pose);
        break;
      case CARTPATH:
        if (row.size() < 8)
          return _QZV_ERROR(QZV_FAULT, "{} line {}: a timed pose row needs 8 values, found {}", path, lineNo,
                            row.size());
        // The pose is checked before the time is stored, so m_times and m_goalPoses grow together.
        if (takePose(1) != QZV_OK) return QZV_FAULT;
        m_times.push_back(row[0]);
        m_goalPoses.push_back(pose);
        break;
      case MOVEJOINTSPACE:
        // Rows that come before the first section header match no branch and are not stored.
        if (m_inPositionSection)
          m_goalJntPos.push_back(toVector(row));
        else if (m_inVelocitySection)
          m_maxJntVel.push_back(toVector(row));
        else if (m_inAccelerationSection)
          m_maxJntAccel.push_back(toVector(row));
        break;
      case HYBRIDPATH: {
        // Seven pose values at indices 0 to 6 are followed by six wrench values at 7 to 12.
        if (row.size() != 13)
          return _QZV_ERROR(QZV_FAULT, "{} line {}: a hybrid path row needs exactly 13 values, found {}", path,
                            lineNo, row.size());
        if (takePose(0) != QZV_OK) return QZV_FAULT;
        m_goalPoses.push_back(pose);
        Vector6d w;
        for (int i = 0; i < 6; ++i) w[i] = row[7 + i];
        m_goalWrench.push_back(w);
        break;
      }
      default:
        break;
    }
  }

  switch (fileType) {
    case JOINTCONFIGS:
    case JOINTPATH:
      if (m_goalJntPos.empty()) return _QZV_ERROR(QZV_FAULT, "file must have at least 1 configuration.");
      break;
    case CARTCONFIGS:
    case CARTPATH:
    case HYBRIDPATH:
      if (m_goalPoses.empty()) return _QZV_ERROR(QZV_FAULT, "file must have at least 1 cartesian configuration.");
      break;
    case MOVEJOINTSPACE:
      if (m_goalJntPos.empty()) return _QZV_ERROR(QZV_FAULT, "file must have at least 1 configuration.");
      // Entries with the same index belong together, so 3 positions with 3 velocities and 2
      // accelerations are refused.
      if (m_goalJntPos.size() != m_maxJntVel.size() || m_goalJntPos.size() != m_maxJntAccel.size())
        return _QZV_ERROR(QZV_FAULT,
                          "the size of position ({:d}), velocity ({:d}) and acceleration ({:d}) in .mj file are "
                          "different, all the sizes should be the same",
                          m_goalJntPos.size(), m_maxJntVel.size(), m_maxJntAccel.size());
      break;
    default:
      break;
  }
  return QZV_OK;
}

// Appends and keeps what the caller already holds, as the other getters do.
QzvSt TrajectoryParser::getConfigurations(std::vector<Eigen::VectorXd>& goalConfigs) const {
  goalConfigs.insert(goalConfigs.end(), m_goalJntPos.begin(), m_goalJntPos.end());
  return QZV_OK;
}

QzvSt TrajectoryParser::getPath(std::vector<Eigen::VectorXd>& goalConfigs, std::vector<double>& time) const {
  // Compares the lengths the two lists would have after appending, before either is touched. It
  // also refuses a file without time stamps: 3 configurations and no times, added to empty lists,
  // give 3 against 0.
  if (goalConfigs.size() + m_goalJntPos.size() != time.size() + m_times.size())
    return _QZV_ERROR(QZV_FAULT, "goalConfigs.size() == time.size()");
  goalConfigs.insert(goalConfigs.end(), m_goalJntPos.begin(), m_goalJntPos.end());
  time.insert(time.end(), m_times.begin(), m_times.end());
  return QZV_OK;
}

QzvSt TrajectoryParser::getCartConfigs(std::vector<QzvFrame>& goalPoses) const {
  goalPoses.insert(goalPoses.end(), m_goalPoses.begin(), m_goalPoses.end());
  return QZV_OK;
}

QzvSt TrajectoryParser::getCartPath(std::vector<QzvFrame>& goalPoses, std::vector<double>& time) const {
  if (goalPoses.size() + m_goalPoses.size() != time.size() + m_times.size())
    return _QZV_ERROR(QZV_FAULT, "goalPoses.size() == time.size()");
  goalPoses.insert(goalPoses.end(), m_goalPoses.begin(), m_goalPoses.end());
  time.insert(time.end(), m_times.begin(), m_times.end());
  return QZV_OK;
}

QzvSt TrajectoryParser::getMoveJointSpaceParmList(std::vector<Eigen::VectorXd>& positions,
                                                  std::vector<Eigen::VectorXd>& velocities,
                                                  std::vector<Eigen::VectorXd>& accelerations) const {
  // Nothing is compared here; a successful parse of a MOVEJOINTSPACE file has already made the
  // three lists equally long.
  positions.insert(positions.end(), m_goalJntPos.begin(), m_goalJntPos.end());
  velocities.insert(velocities.end(), m_maxJntVel.begin(), m_maxJntVel.end());
  accelerations.insert(accelerations.end(), m_maxJntAccel.begin(), m_maxJntAccel.end());
  return QZV_OK;
}

QzvSt TrajectoryParser::getHybridPath(std::vector<QzvFrame>& goalPoses, std::vector<Vector6d>& wrenches) const {
  // The kind is tested as well as the lengths, because a file of another kind can leave both lists
  // empty and would pass the length test.
  if (m_fileType != HYBRIDPATH) return _QZV_ERROR(QZV_FAULT, "m_fileType == FileType::HYBRIDPATH");
  if (goalPoses.size() + m_goalPoses.size() != wrenches.size() + m_goalWrench.size())
    return _QZV_ERROR(QZV_FAULT, "goalPoses.size() == m_goalWrench.size()");
  goalPoses.insert(goalPoses.end(), m_goalPoses.begin(), m_goalPoses.end());
  wrenches.insert(wrenches.end(), m_goalWrench.begin(), m_goalWrench.end());
  return QZV_OK;
}

}  // namespace qzv
