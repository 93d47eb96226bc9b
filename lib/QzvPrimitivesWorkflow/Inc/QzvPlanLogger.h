#pragma once
// Records the run of a root plan as a CSV file. The control thread hands one
// record per logged cycle to logData, which copies it into a lock-free byte
// ring and never waits; a writer thread of the logger's own turns the records
// into CSV rows. The file keeps the newest stretch of the run: rows go
// alternately into two part files of the maximum row count each, and the end
// record merges the last rows into "<plan>_<date>_<time>_<interval>.csv"
// under a header of 220 columns ("ProgramTime" ... "TorqueObv6"), written
// under a temporary name beside it and renamed when whole. A log still open
// when the logger stops is finished the same way. A plan that outran its
// maximum row count gets a warning with how much of its run the CSV holds.
//
// Every file of a log is made new in the output folder, through the folder's
// own descriptor, never through a link and never over a file that is there
// already: a plan whose name is not a plain name is not logged, and a name
// taken in the folder (by a link, a file or another log of the same second)
// is passed over for "<base>-2" to "<base>-9" with a warning. The CSV is
// renamed into place only where no file of its name has appeared meanwhile.
//
// The writer is a dedicated thread ("PlanLogger-WriteData", priority 8)
// started by init and joined by stop or the destructor, so it never occupies
// a worker of the task pool and never outlives the logger.
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QzvFrame.h"
#include "QzvLockFreeQueue.h"
#include "QzvPlanLogData.h"
#include "QzvPosixThread.h"
#include "QzvStatus.h"

namespace qzv {

inline constexpr char k_fileSuffixName[] = ".csv";
/// Appended to the CSV's name while it is written.
inline constexpr char k_tempSuffix[] = ".tmp";

class QzvPlanLogger {
public:
  static constexpr std::size_t k_fileBufferSize = 8192;
  /// The writer's pause when the ring is empty. Rows come at most once a
  /// millisecond and the ring holds minutes of them, so the writer wakes
  /// seldom and handles them in batches: on a core shared with the control
  /// cycle every wake-up would preempt a cycle.
  static constexpr std::uint32_t k_idleSleepUs = 5000;

  QzvPlanLogger();
  virtual ~QzvPlanLogger();
  QzvPlanLogger(const QzvPlanLogger&) = delete;
  QzvPlanLogger& operator=(const QzvPlanLogger&) = delete;

  /// Sizes the ring (rounded up to a power of two), builds the header and starts the writer.
  [[nodiscard]] QzvSt init(std::size_t ringSize);
  /// Control thread: copies one record (head, body or end, by its type code) into the ring.
  [[nodiscard]] QzvSt logData(const QzvPlanData& record);
  /// Lets the writer handle what is queued, then ends it; a log still open then is
  /// finished as at its end record (header, rows, the CSV renamed into place). Idempotent.
  void stop();
  /// True once the writer has taken every record queued so far out of the ring.
  bool idle() const { return m_ring.empty() && !m_busy.load(std::memory_order_acquire); }

  /// Folder the files are written to ("" = working directory, otherwise ends in its separator).
  void setOutputDir(const std::string& dir) { m_outputDir = dir; }

  // ---- writer side (public for the tests of the handlers) --------------------
  void handlePlanHeadData();
  void handlePlanBodyData();
  void handlePlanEndData();
  /// Handles every record in the ring; returns how many were handled.
  std::size_t drain();

  const std::string& header() const { return m_header; }
  const std::string& outputFileName() const { return m_outputFileName; }
  bool closed() const { return m_closed; }
  std::uint64_t rowsWritten() const { return m_rowsWritten; }
  /// Rows per part of the current log (from its head record).
  std::uint32_t maxRows() const { return m_maxRows; }
  /// Body records that arrived while no log was open; they are counted and discarded.
  std::uint64_t rowsWhileClosed() const { return m_rowsWhileClosed.load(); }
  /// Records refused by logData because the ring had no room.
  std::uint64_t droppedRecords() const { return m_droppedRecords.load(); }

  /// Fills the three estimated wrenches of a body record, each re-expressed in
  /// the TCP frame (force then moment, the moment about the TCP origin):
  /// the force/torque sensor's wrench, given in the flange frame about the
  /// flange origin, moved to the TCP through its frame in the flange; the
  /// joint-torque estimate and the desired wrench, given in world axes at the
  /// TCP, rotated by the inverse of the current TCP frame.
  static void fillTcpWrenches(const QzvFrame& tcpPose, const QzvFrame& tcpInFlange, const Vector6d& sensorWrench,
                              const Vector6d& jointTorqueWrench, const Vector6d& desiredWrench, QzvPlanBodyData& body);

  static std::string generateItemName(const std::string& prefix, const std::string& suffix, int count, bool last);
  static std::string arrayToString(const double* values, int count, bool last);

  /// Record size per type code.
  static constexpr std::uint32_t k_recordSize[3] = {sizeof(QzvPlanHeadData), sizeof(QzvPlanBodyData),
                                                    sizeof(QzvPlanData)};

  // Whether records are taken (set by the primitive system, read by the cycle).
  void setLogEnabled(bool on) { m_logEnabled.store(on, std::memory_order_relaxed); }
  bool isLogEnabled() const { return m_logEnabled.load(std::memory_order_relaxed); }

private:
  std::atomic<bool> m_logEnabled{false};
  QzvSt writerLoop();
  bool takeRecord(void* out, std::uint32_t size);
  void initItemName();
  void switchPart();
  void finishLog();
  void reportRowsWhileClosed();

  QzvLockFreeQueue m_ring;
  bool m_initialized = false;
  bool m_closed = false;
  bool m_started = false;  // a log was started at least once
  /// Writes a file open at fd through the buffer it is given; the first failure is kept.
  struct BufferedFile {
    int fd = -1;
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t used = 0;
    int error = 0;  // errno of the first failed write, 0 while none failed
    void put(const char* data, std::size_t size);
    void flush();
  };
  bool startFiles(const std::string& base);
  void closeFiles();
  int partError() const;

  int m_dirFd = -1;                // the output folder of the current log
  int m_partFd[2] = {-1, -1};      // both part files, made at the head record
  BufferedFile m_part;             // the current part
  int m_partError = 0;             // errno of the first failed write to a part of this log
  std::string m_csvLeaf;           // the CSV's name within the folder
  std::string m_partLeaves[2];     // the parts' names within the folder
  std::string m_outputFileName;
  std::string m_partFileNames[2];
  std::size_t m_partIndex = 0;
  std::uint32_t m_maxRows = 1000;
  std::uint64_t m_rowsWritten = 0;
  std::int32_t m_maxDuration = 0;  // s, from the head record
  double m_lastRowTime = 0.0;      // program time of the newest row
  double m_jntPosErr[k_planLogJoints] = {};
  double m_jntVelErr[k_planLogJoints] = {};
  std::string m_header;
  std::string m_outputDir;
  std::string m_row;
  std::unique_ptr<char[]> m_fileBuffer;
  std::unique_ptr<QzvPlanBodyData> m_body;  // writer's scratch record
  std::atomic<std::uint64_t> m_rowsWhileClosed{0};
  std::uint64_t m_rowsWhileClosedReported = 0;
  std::atomic<std::uint64_t> m_droppedRecords{0};
  std::atomic<bool> m_busy{false};
  std::atomic<bool> m_stop{false};
  std::unique_ptr<PosixThread> m_writer;
};

}  // namespace qzv
