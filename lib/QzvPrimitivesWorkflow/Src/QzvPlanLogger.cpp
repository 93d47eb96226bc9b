#include "QzvPlanLogger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "QzvNameTables.h"
#include "QzvTimeUtilities.h"

namespace qzv {
namespace {

// "_%F_%H-%M-%S" of the local time now.
std::string timeSuffix() {
  const std::time_t now = std::time(nullptr);
  std::tm tmv{};
  localtime_r(&now, &tmv);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof(buf), "_%F_%H-%M-%S", &tmv);
  return std::string(buf, n);
}

void appendArray(std::string& out, const double* values, int count, bool last) {
  // The format is compiled in and each number goes to a stack buffer first:
  // the writer formats a couple of hundred numbers per row.
  char buf[64];
  for (int i = 0; i < count; ++i) {
    const auto r = fmt::format_to_n(buf, sizeof(buf), FMT_COMPILE("{:f}"), values[i]);
    if (r.size <= sizeof(buf)) {
      out.append(buf, r.size);
    } else {
      fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:f}"), values[i]);  // a huge magnitude
    }
    out += (last && i == count - 1) ? '\n' : ',';
  }
}

}  // namespace

void QzvPlanLogger::fillTcpWrenches(const QzvFrame& tcpPose, const QzvFrame& tcpInFlange, const Vector6d& sensorWrench,
                                    const Vector6d& jointTorqueWrench, const Vector6d& desiredWrench,
                                    QzvPlanBodyData& body) {
  const Eigen::Matrix3d& Rt = tcpInFlange.m_rot;
  const Eigen::Vector3d f = sensorWrench.head<3>();
  const Eigen::Vector3d n = sensorWrench.tail<3>() - tcpInFlange.m_pos.cross(f);
  const Eigen::Vector3d fs = Rt.transpose() * f;
  const Eigen::Vector3d ns = Rt.transpose() * n;
  const Eigen::Matrix3d Rw = tcpPose.m_rot.transpose();
  const Eigen::Vector3d fj = Rw * jointTorqueWrench.head<3>();
  const Eigen::Vector3d nj = Rw * jointTorqueWrench.tail<3>();
  const Eigen::Vector3d fd = Rw * desiredWrench.head<3>();
  const Eigen::Vector3d nd = Rw * desiredWrench.tail<3>();
  for (int i = 0; i < 3; ++i) {
    body.m_wrenchFromSensor[i] = fs[i];
    body.m_wrenchFromSensor[3 + i] = ns[i];
    body.m_wrenchFromJntTorque[i] = fj[i];
    body.m_wrenchFromJntTorque[3 + i] = nj[i];
    body.m_desiredWrench[i] = fd[i];
    body.m_desiredWrench[3 + i] = nd[i];
  }
}

QzvPlanLogger::QzvPlanLogger() : m_body(std::make_unique<QzvPlanBodyData>()) {}

QzvPlanLogger::~QzvPlanLogger() {
  stop();
  if (m_out.is_open()) m_out.close();
  reportRowsWhileClosed();
}

std::string QzvPlanLogger::generateItemName(const std::string& prefix, const std::string& suffix, int count,
                                            bool last) {
  std::string out;
  for (int i = 0; i < count; ++i) out += prefix + std::to_string(i) + suffix + ",";
  if (last && !out.empty()) out.back() = '\n';
  return out;
}

std::string QzvPlanLogger::arrayToString(const double* values, int count, bool last) {
  std::string out;
  appendArray(out, values, count, last);
  return out;
}

void QzvPlanLogger::initItemName() {
  std::string h = "ProgramTime,NodeTime,NodeName,NodePath,PTName,SubNodePTName,";
  h += "ToolName,";
  for (const char* s : {"PosCmd", "FdPosCmd", "CurPos", "VelCmd", "FdVelCmd", "CurVel", "AccCmd", "FdAccCmd",
                        "CurAcc", "PosErr", "VelErr", "TorqueCmd", "CurTorque"}) {
    h += generateItemName("Jnt", s, 7, false);
  }
  for (const char* s : {"DesiredPos", "CurPos", "DesiredVel", "CurVel", "PosErr", "VelErr"}) {
    h += generateItemName("Cart", s, 6, false);
  }
  h += generateItemName("RawData", "FromSensor", 6, false);
  for (const char* s : {"FromSensor", "FromJntTorque", "Desired"}) h += generateItemName("Wrench", s, 6, false);
  h += generateItemName("Manipulability", "ValueTrans", 3, false);
  h += generateItemName("Manipulability", "ValueOri", 3, false);
  h += generateItemName("Motor", "Pos", 7, false);
  h += generateItemName("Link", "Pos", 7, false);
  h += generateItemName("Motor", "Current", 7, false);
  h += generateItemName("Motor", "Temperature", 7, false);
  h += generateItemName("MCU", "Temperature", 7, false);
  h += generateItemName("GravityTorque", "", 7, false);
  h += generateItemName("TorqueFricEst", "", 7, false);
  h += generateItemName("TorqueObv", "", 7, true);
  m_header = std::move(h);
}

QzvSt QzvPlanLogger::init(std::size_t ringSize) {
  if (m_writer) return _QZV_ERROR(QZV_FAULT, "the plan logger is already running");
  if (!m_ring.init(ringSize)) return _QZV_ERROR(QZV_FAULT);
  initItemName();
  m_row.reserve(8192);
  m_fileBuffer.reset(new char[k_fileBufferSize]);
  m_stop = false;
  m_writer = std::make_unique<PosixThread>(PosixThread::Attr{"PlanLogger-WriteData", 8, -1});
  const QzvSt st = m_writer->create([this]() { return writerLoop(); });
  if (st != QZV_OK) {
    m_writer.reset();
    return _QZV_ERROR(st);
  }
  m_initialized = true;
  return QZV_OK;
}

void QzvPlanLogger::stop() {
  if (!m_writer) return;
  m_stop = true;
  (void)m_writer->join();  // a failed join has been reported by the thread layer
  m_writer.reset();
  // A log still open was stopped before its plan ended (the program's end): it is
  // finished as at its end record, so the rows up to the stop are kept in the CSV.
  if (m_started && !m_closed) {
    _QZV_INFO("[PlanLogger] the plan log is finished at the stop, before its plan ended");
    finishLog();
  }
}

QzvSt QzvPlanLogger::logData(const QzvPlanData& record) {
  if (!m_logEnabled.load(std::memory_order_relaxed) || record.m_type < 0 || record.m_type > 2) return QZV_OK;
  if (!m_ring.valid()) return QZV_OK;  // not initialised: nothing to log to
  const std::uint32_t size = k_recordSize[record.m_type];
  if (m_ring.size() > m_ring.mask()) return _QZV_ERROR(QZV_FAULT, "Plan logger queue is full!");
  if (m_ring.freeSpace() < size || m_ring.push(&record, size) != size) {
    m_droppedRecords.fetch_add(1, std::memory_order_relaxed);
    _QZV_WARNING("Plan logger failed to log data!");
    return QZV_OK;
  }
  return QZV_OK;
}

bool QzvPlanLogger::takeRecord(void* out, std::uint32_t size) { return m_ring.pop(out, size); }

std::size_t QzvPlanLogger::drain() {
  std::size_t handled = 0;
  while (true) {
    std::int32_t type = -1;
    if (m_ring.peek(&type, sizeof(type)) != sizeof(type)) return handled;
    if (type < 0 || type > 2) {  // cannot happen: logData stores no other code
      m_ring.advanceRead(m_ring.size());
      return handled;
    }
    if (m_ring.size() < k_recordSize[type]) return handled;
    if (type == 0) {
      handlePlanHeadData();
    } else if (type == 1) {
      handlePlanBodyData();
    } else {
      handlePlanEndData();
    }
    ++handled;
  }
}

QzvSt QzvPlanLogger::writerLoop() {
  while (true) {
    m_busy.store(true, std::memory_order_release);
    const std::size_t n = drain();
    m_busy.store(false, std::memory_order_release);
    if (n == 0) {
      if (m_stop.load()) return QZV_OK;
      LoopTimer::usleep(k_idleSleepUs);
    }
  }
}

void QzvPlanLogger::openPart(std::size_t index) {
  if (m_out.is_open()) m_out.close();
  m_out.clear();
  m_partIndex = index;
  m_out.rdbuf()->pubsetbuf(m_fileBuffer.get(), k_fileBufferSize);
  m_out.open(m_partFileNames[index], std::ios::out | std::ios::trunc);
}

void QzvPlanLogger::reportRowsWhileClosed() {
  const std::uint64_t n = m_rowsWhileClosed.load();
  if (n > m_rowsWhileClosedReported) {
    _QZV_WARNING("[PlanLogger] {} plan log rows arrived while no log was open and were discarded",
                 n - m_rowsWhileClosedReported);
    m_rowsWhileClosedReported = n;
  }
}

void QzvPlanLogger::handlePlanHeadData() {
  QzvPlanHeadData head;
  if (!takeRecord(&head, sizeof(head))) return;
  head.m_nodeName[k_planLogTextLen - 1] = '\0';
  head.m_planName[k_planLogTextLen - 1] = '\0';
  if (std::string_view(head.m_nodeName) != k_rootNodeName) return;
  reportRowsWhileClosed();
  if (head.m_maxRows <= 0) {
    // A part of zero rows cannot hold anything: no log is started.
    if (m_out.is_open()) m_out.close();
    m_closed = true;
    _QZV_ERROR(QZV_FAULT, "plan log of [{:s}] refused: the maximum row count {:d} is not positive", head.m_planName,
               head.m_maxRows);
    return;
  }
  const std::string base = m_outputDir + head.m_planName + timeSuffix() + "_" + std::to_string(head.m_logInterval);
  m_outputFileName = base + k_fileSuffixName;
  m_partFileNames[0] = base + "_01";
  m_partFileNames[1] = base + "_02";
  openPart(0);
  m_out.setf(std::ios::fixed);
  m_out.precision(3);
  m_rowsWritten = 0;
  m_closed = false;
  m_started = true;
  m_maxRows = static_cast<std::uint32_t>(head.m_maxRows);
  m_maxDuration = head.m_maxDuration;
  m_lastRowTime = 0.0;
}

void QzvPlanLogger::handlePlanBodyData() {
  QzvPlanBodyData& b = *m_body;
  if (!takeRecord(&b, sizeof(b))) return;
  if (m_closed || !m_started) {
    m_rowsWhileClosed.fetch_add(1);
    return;
  }
  for (std::size_t j = 0; j < k_planLogJoints; ++j) {
    m_jntPosErr[j] = b.m_jntPosCmd[j] - b.m_curJntPos[j];
    m_jntVelErr[j] = b.m_jntVelCmd[j] - b.m_curJntVel[j];
  }
  for (char* t : {b.m_nodeName, b.m_ptName, b.m_subNodePtName, b.m_toolName}) t[k_planLogTextLen - 1] = '\0';
  b.m_nodePath[k_planLogPathLen - 1] = '\0';
  std::string& r = m_row;
  r.clear();
  fmt::format_to(std::back_inserter(r), "{:.3f},{:.3f},{},{},{},{},{},", b.m_programTime, b.m_nodeTime, b.m_nodeName,
                 b.m_nodePath, b.m_ptName, b.m_subNodePtName, b.m_toolName);
  for (const double* a : {b.m_jntPosCmd, b.m_jntFdPosCmd, b.m_curJntPos, b.m_jntVelCmd, b.m_jntFdVelCmd,
                          b.m_curJntVel, b.m_jntAccCmd, b.m_jntFdAccCmd, b.m_curJntAcc, m_jntPosErr, m_jntVelErr,
                          b.m_jntTorqueCmd, b.m_curJntTorque}) {
    appendArray(r, a, 7, false);
  }
  for (const double* a : {b.m_desiredCartPose, b.m_curCartPose, b.m_desiredCartVel, b.m_curCartVel,
                          b.m_cartPoseError, b.m_cartVelError, b.m_rawSensorData, b.m_wrenchFromSensor,
                          b.m_wrenchFromJntTorque, b.m_desiredWrench}) {
    appendArray(r, a, 6, false);
  }
  appendArray(r, b.m_manipulabilityTrans, 3, false);
  appendArray(r, b.m_manipulabilityOri, 3, false);
  for (const double* a : {b.m_motorPos, b.m_linkPos, b.m_motorCurrent, b.m_motorTemperature, b.m_mcuTemperature,
                          b.m_gravityTorque, b.m_frictionTorqueEst}) {
    appendArray(r, a, 7, false);
  }
  appendArray(r, b.m_observedTorque, 7, true);
  m_out.write(r.data(), static_cast<std::streamsize>(r.size()));
  m_rowsWritten += 1;
  m_lastRowTime = b.m_programTime;
  if (m_rowsWritten % m_maxRows == 0) openPart(1 - m_partIndex);
}

void QzvPlanLogger::handlePlanEndData() {
  QzvPlanData end;
  if (!takeRecord(&end, sizeof(end))) return;
  if (m_closed || !m_started) return;
  finishLog();
}

void QzvPlanLogger::finishLog() {
  if (m_out.is_open()) m_out.close();
  m_closed = true;
  // Written under a temporary name in the same folder and renamed when whole: whoever
  // sees the CSV sees all of it.
  const std::string temp = m_outputFileName + k_tempSuffix;
  std::ofstream out(temp, std::ios::out | std::ios::trunc);
  out << m_header;
  const std::size_t current = m_partIndex;
  const std::size_t older = 1 - m_partIndex;
  // Program time of the oldest row the CSV keeps (its first field).
  double firstKeptTime = 0.0;
  bool firstKept = false;
  auto keep = [&](const std::string& line) {
    if (!firstKept) {
      firstKept = true;
      firstKeptTime = std::strtod(line.c_str(), nullptr);
    }
    out << line << '\n';
  };
  // The older part belongs to this log only once the first part was full.
  if (m_rowsWritten >= m_maxRows) {
    std::ifstream in(m_partFileNames[older]);
    std::uint64_t skip = m_rowsWritten % m_maxRows;
    std::string line;
    while (std::getline(in, line)) {
      if (skip > 0) {
        --skip;
        continue;
      }
      keep(line);
    }
  }
  {
    std::ifstream in(m_partFileNames[current]);
    std::string line;
    while (std::getline(in, line)) keep(line);
  }
  out.close();
  std::error_code ec;
  if (!out) {
    // The rows stay in the part files; nothing is reported as written that was not.
    std::filesystem::remove(temp, ec);
    (void)_QZV_ERROR(QZV_FAULT, "plan log file [{:s}] could not be written; its rows stay in [{:s}] and [{:s}]",
                     m_outputFileName, m_partFileNames[0], m_partFileNames[1]);
    return;
  }
  std::filesystem::rename(temp, m_outputFileName, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    (void)_QZV_ERROR(QZV_FAULT, "plan log file [{:s}] could not be written; its rows stay in [{:s}] and [{:s}]",
                     m_outputFileName, m_partFileNames[0], m_partFileNames[1]);
    return;
  }
  std::filesystem::remove(m_partFileNames[0], ec);
  std::filesystem::remove(m_partFileNames[1], ec);
  _QZV_INFO("Successfully generate plan log file: {:s}", m_outputFileName);
  // The plan's own max_duration bounds the rows kept: a longer run lost its first rows.
  if (m_rowsWritten > m_maxRows) {
    _QZV_WARNING("[PlanLogger] the plan ran {:.1f} s; its log holds its last {:.1f} s (from {:.1f} s on, max_duration "
                 "{:d} s, {:d} rows): the first {:d} rows are not in {:s}",
                 m_lastRowTime, m_lastRowTime - firstKeptTime, firstKeptTime, m_maxDuration, m_maxRows,
                 m_rowsWritten - m_maxRows, m_outputFileName);
  }
}

}  // namespace qzv
