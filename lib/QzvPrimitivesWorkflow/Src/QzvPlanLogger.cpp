#include "QzvPlanLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "PlanConverter.h"
#include "PlanParams.h"
#include "QzvNameTables.h"
#include "QzvTimeUtilities.h"

namespace qzv {
namespace {

// The longest ending a log gives the plan's name in a file name: "_%F_%H-%M-%S"
// (four-digit years), "_" and the interval in ms (as plan files bound it), the mark
// of a taken name ("-9"), then ".csv" and the temporary suffix.
constexpr std::size_t k_longestEnding =
    sizeof("_YYYY-MM-DD_HH-MM-SS_1000-9") - 1 + sizeof(k_fileSuffixName) - 1 + sizeof(k_tempSuffix) - 1;
static_assert(k_maxPlanLoggerTimeInterval <= 1000, "the interval's digits are counted above");
static_assert(k_maxPlanNameBytes + k_longestEnding <= NAME_MAX, "a plan name leaves room for its log's endings");
static_assert(k_maxPlanNameBytes < k_planLogTextLen, "the head record carries a whole plan name");

/// The name itself, then "-2" to "-9" in its place when it is taken.
constexpr int k_nameTries = 9;
constexpr char k_partEnding[2][4] = {"_01", "_02"};
/// Files are made new, never through a link; readable by all, written by this program alone.
constexpr int k_createNew = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t k_fileMode = 0644;

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// True when nothing of that name (not even a link) is in the folder.
bool absent(int dirFd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Calls line(text) for each line of the file open at fd, from its start, without the
// line end (as getline gives them); errno of a failed read, else 0.
template <class F>
int forEachLine(int fd, F&& line) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  std::string pending;
  std::vector<char> buffer(65536);  // the writer thread's stack is small
  char* const chunk = buffer.data();
  while (true) {
    const ssize_t n = ::read(fd, chunk, buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    const char* p = chunk;
    const char* const e = chunk + n;
    while (p < e) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
      if (nl == nullptr) {
        pending.append(p, e);
        break;
      }
      pending.append(p, nl);
      line(pending);
      pending.clear();
      p = nl + 1;
    }
  }
  if (!pending.empty()) line(pending);
  return 0;
}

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
  closeFiles();
  reportRowsWhileClosed();
}

void QzvPlanLogger::BufferedFile::put(const char* data, std::size_t size) {
  if (used + size > capacity) {
    flush();
    if (size >= capacity) {
      if (error == 0 && !writeAll(fd, data, size)) error = errno;
      return;
    }
  }
  std::memcpy(buffer + used, data, size);
  used += size;
}

void QzvPlanLogger::BufferedFile::flush() {
  if (used > 0 && error == 0 && !writeAll(fd, buffer, used)) error = errno;
  used = 0;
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

bool QzvPlanLogger::startFiles(const std::string& base) {
  const std::string folder = m_outputDir.empty() ? std::string(".") : m_outputDir;
  m_dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_dirFd < 0) {
    (void)_QZV_ERROR(QZV_FAULT, "plan log [{:s}] not started: its folder [{:s}] cannot be opened: {:s}", base, folder,
                     std::strerror(errno));
    return false;
  }
  bool taken = true;  // every name tried is taken (else another failure ended the tries)
  for (int n = 1; n <= k_nameTries && taken; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    const std::string csv = name + k_fileSuffixName;
    if (!absent(m_dirFd, csv) || !absent(m_dirFd, csv + k_tempSuffix)) continue;
    int fd[2] = {-1, -1};
    int err = 0;
    for (std::size_t k = 0; k < 2 && err == 0; ++k) {
      fd[k] = ::openat(m_dirFd, (name + k_partEnding[k]).c_str(), O_RDWR | k_createNew, k_fileMode);
      if (fd[k] < 0) err = errno;
    }
    if (err != 0) {
      if (fd[0] >= 0) {  // made just now, so it is ours to take back
        ::close(fd[0]);
        (void)::unlinkat(m_dirFd, (name + k_partEnding[0]).c_str(), 0);
      }
      if (err == EEXIST) continue;
      taken = false;
      (void)_QZV_ERROR(QZV_FAULT, "plan log [{:s}] not started: its part file cannot be made in [{:s}]: {:s}", name,
                       folder, std::strerror(err));
      continue;
    }
    if (n > 1) {
      _QZV_WARNING("[PlanLogger] a file named as the plan log [{:s}] is in [{:s}] already; it is left as it is and the "
                   "log is written as [{:s}]",
                   base, folder, name);
    }
    m_csvLeaf = csv;
    m_outputFileName = m_outputDir + csv;
    for (std::size_t k = 0; k < 2; ++k) {
      m_partFd[k] = fd[k];
      m_partLeaves[k] = name + k_partEnding[k];
      m_partFileNames[k] = m_outputDir + m_partLeaves[k];
    }
    m_partIndex = 0;
    m_part = BufferedFile{m_partFd[0], m_fileBuffer.get(), k_fileBufferSize};
    m_partError = 0;
    return true;
  }
  if (taken) {
    (void)_QZV_ERROR(QZV_FAULT,
                     "plan log [{:s}] not started: files of its names are in [{:s}] already (it and \"-2\" to \"-{:d}\"); "
                     "no file of a log is written through a link or over another file",
                     base, folder, k_nameTries);
  }
  ::close(m_dirFd);
  m_dirFd = -1;
  return false;
}

void QzvPlanLogger::closeFiles() {
  if (m_part.fd >= 0) m_part.flush();
  m_part = BufferedFile{};
  for (int& fd : m_partFd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (m_dirFd >= 0) ::close(m_dirFd);
  m_dirFd = -1;
}

int QzvPlanLogger::partError() const { return m_partError != 0 ? m_partError : m_part.error; }

void QzvPlanLogger::switchPart() {
  m_part.flush();
  m_partError = partError();
  m_partIndex = 1 - m_partIndex;
  const int fd = m_partFd[m_partIndex];
  m_part = BufferedFile{fd, m_fileBuffer.get(), k_fileBufferSize};
  // The part is this log's own file, kept open since the head record: it is emptied, not made again.
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) m_part.error = errno;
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
  // A log still open ends here; its part files stay as they are.
  closeFiles();
  m_closed = true;
  if (head.m_maxRows <= 0) {
    // A part of zero rows cannot hold anything: no log is started.
    _QZV_ERROR(QZV_FAULT, "plan log of [{:s}] refused: the maximum row count {:d} is not positive", head.m_planName,
               head.m_maxRows);
    return;
  }
  // The name is the start of the files' names: only a plain name keeps them in the folder.
  if (const std::string why = planNameRefusal(head.m_planName); !why.empty()) {
    (void)_QZV_ERROR(QZV_FAULT, "plan log refused: {:s}", why);
    return;
  }
  if (!startFiles(head.m_planName + timeSuffix() + "_" + std::to_string(head.m_logInterval))) return;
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
  m_part.put(r.data(), r.size());
  m_rowsWritten += 1;
  m_lastRowTime = b.m_programTime;
  if (m_rowsWritten % m_maxRows == 0) switchPart();
}

void QzvPlanLogger::handlePlanEndData() {
  QzvPlanData end;
  if (!takeRecord(&end, sizeof(end))) return;
  if (m_closed || !m_started) return;
  finishLog();
}

void QzvPlanLogger::finishLog() {
  m_part.flush();
  m_closed = true;
  // Written under a temporary name in the same folder and renamed when whole: whoever
  // sees the CSV sees all of it.
  const std::string tempLeaf = m_csvLeaf + k_tempSuffix;
  const auto notWritten = [&](int err) {
    (void)_QZV_ERROR(QZV_FAULT, "plan log file [{:s}] could not be written ({:s}); its rows stay in [{:s}] and [{:s}]",
                     m_outputFileName, std::strerror(err), m_partFileNames[0], m_partFileNames[1]);
    closeFiles();
  };
  const int fd = ::openat(m_dirFd, tempLeaf.c_str(), O_WRONLY | k_createNew, k_fileMode);
  if (fd < 0) {
    notWritten(errno);  // nothing of another's is written, a link at the name least of all
    return;
  }
  BufferedFile out{fd, m_fileBuffer.get(), k_fileBufferSize};
  out.put(m_header.data(), m_header.size());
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
    out.put(line.data(), line.size());
    out.put("\n", 1);
  };
  // A part that lost rows makes no CSV that would claim to hold them.
  int err = partError();
  // The older part belongs to this log only once the first part was full.
  if (err == 0 && m_rowsWritten >= m_maxRows) {
    std::uint64_t skip = m_rowsWritten % m_maxRows;
    err = forEachLine(m_partFd[older], [&](const std::string& line) {
      if (skip > 0) {
        --skip;
        return;
      }
      keep(line);
    });
  }
  if (err == 0) err = forEachLine(m_partFd[current], keep);
  out.flush();
  if (err == 0) err = out.error;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat2(m_dirFd, tempLeaf.c_str(), m_dirFd, m_csvLeaf.c_str(), RENAME_NOREPLACE) != 0) {
    err = errno;
    if (err == EINVAL) {  // a file system without that rename: a second name, then the first goes
      err = ::linkat(m_dirFd, tempLeaf.c_str(), m_dirFd, m_csvLeaf.c_str(), 0) == 0 ? 0 : errno;
      if (err == 0) (void)::unlinkat(m_dirFd, tempLeaf.c_str(), 0);
    }
  }
  if (err != 0) {
    // The rows stay in the part files; nothing is reported as written that was not.
    (void)::unlinkat(m_dirFd, tempLeaf.c_str(), 0);
    notWritten(err);
    return;
  }
  for (const std::string& part : m_partLeaves) (void)::unlinkat(m_dirFd, part.c_str(), 0);
  closeFiles();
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
