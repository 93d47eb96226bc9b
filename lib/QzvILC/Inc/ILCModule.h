#pragma once
// Learning core of iterative learning control on force tasks.
//
// One module learns a six-component correction over repeated runs of the same
// motion (one run = one ILC cycle). Every 1 ms cycle of a run `run` returns the
// correction learned for this point of the run (a few samples ahead) and folds
// the weighted error into the learned sequence. After the run the sequence is
// smoothed (zero-phase low-pass) and written to a text file; before the next
// run it is read back. File work runs as task-pool jobs; three atomic states
// hand the sequence between the control thread and the jobs:
//   m_isSaved     no save pending (the write job owns the data while clear)
//   isDataReady() the sequence of the coming run is in place (loaded by that run's
//                 own read job: the read job of an earlier run, late, is dropped)
//   m_isLoaded    the last read found learned data (learning run) or not (recording run)
//
// Learned-data file: one line per 1 ms sample, six numbers each followed by a
// space, "\n" at the end of the line. At most k_maxSamples samples; a file that
// holds a token that is not a number, a value beyond bounds::k_maxWrench (N or
// N m) or not finite, more samples than that, or not one complete sample is
// refused (reported, a value with the file's name) and the run starts over
// as a recording run, as without a file. A save replaces the file whole (a
// temporary file beside it, renamed over it once complete).
//
// The state that the jobs touch lives in a block shared with them, so a module
// destroyed while a job is queued or running never leaves the job on freed
// memory; the member names below refer into that block.
//
// Queuing a file job allocates nothing: the job's closure is built in place,
// and the file's path is copied into one of k_pathSlots path records of the
// shared block (storage for k_maxPathChars characters each, taken when the
// module is made), held by the job until it ends. A longer path, or a job
// while every record is held, is refused with a report.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "LpfFiltfiltButter.h"
#include "QzvStatus.h"

namespace qzv {

using IlcVector6d = Eigen::Matrix<double, 6, 1>;

// Learning-rate schedule over the ILC cycles.
struct LearningRateParam {
  int type = 0;  // 0 constant, 1 linear decrease, 2 exponential decay; other values keep currentRate
  IlcVector6d initialRate = IlcVector6d::Zero();
  IlcVector6d decayRate = IlcVector6d::Zero();
  IlcVector6d currentRate = IlcVector6d::Zero();

  /// The same initial and decay rates on all six axes.
  static LearningRateParam uniform(int type, double initial, double decay) {
    LearningRateParam p;
    p.type = type;
    p.initialRate.setConstant(initial);
    p.decayRate.setConstant(decay);
    return p;
  }
};

class ILCModule {
public:
  // Samples reserved for one run: ten minutes of 1 kHz cycles. A recording run
  // stores no more than this (the rest of a longer run is not learned), and a
  // learned-data file may hold no more.
  static constexpr std::size_t k_maxSamples = 600000;
  /// Longest file path a job is given, characters.
  static constexpr std::size_t k_maxPathChars = 4095;
  /// File jobs of one module that may be queued or running at once.
  static constexpr std::size_t k_pathSlots = 8;

  ILCModule();
  virtual ~ILCModule();
  ILCModule(const ILCModule&) = delete;
  ILCModule& operator=(const ILCModule&) = delete;

  // Starts an ILC cycle: learning rate and look-ahead, optionally empties the
  // file (reset), queues the read job. learn false or reset true: rate zero.
  [[nodiscard]] QzvSt init(const LearningRateParam& param, double forwardSteps, const std::string& fileName,
                           bool learn, bool reset);
  // Counts the cycle and computes the learning rate (the filter is set up once, with the module).
  [[nodiscard]] QzvSt initParams(const LearningRateParam& param, double forwardSteps);
  // One control cycle: correction is always written (zero when nothing is learned).
  [[nodiscard]] QzvSt run(const IlcVector6d& error, IlcVector6d& correction);
  // learn true: queues the write job (m_isSaved clear until it ends); learn false: nothing.
  // Refused while a save is pending; nothing is saved while the cycle's data are
  // not in place yet (the read job has not ended, so nothing was learned).
  [[nodiscard]] QzvSt saveILCToFile(const std::string& fileName, bool filter, bool learn);

  // Bodies of the two jobs (normally only run through the task pool).
  [[nodiscard]] QzvSt readILCFromFile(const std::string& fileName);
  [[nodiscard]] QzvSt writeILCToFile(const std::string& fileName, bool filter);

  // Status of the last finished save: QZV_OK, or the failure it reported
  // (filter failure, file that could not be written). The learned sequence of a
  // failed save is dropped; the file keeps what it held before.
  QzvSt lastSaveStatus() const;

private:
  struct Shared;
  static QzvSt readJob(Shared& s, const std::string& fileName, std::uint64_t gen, bool reset);
  static QzvSt writeJob(Shared& s, const std::string& fileName, bool filter);
  class PathLease;
  struct FileJob;
  [[nodiscard]] QzvSt queueJob(bool write, const std::string& fileName, bool filter);

  std::shared_ptr<Shared> m_shared;

public:
  std::vector<IlcVector6d>& m_data;
  std::size_t& m_iter;  // index of the current cycle's sample in m_data
  LpfFiltfiltButter<IlcVector6d>& m_filter;
  LearningRateParam m_lrParam;
  int m_forwardSteps = 0;
  int m_curCycles = 0;

  // State of the file jobs (any thread): data loaded and usable, last save done, last load done.
  bool isDataReady() const;
  bool isSaved() const { return m_isSaved.load(); }
  bool isLoaded() const { return m_isLoaded.load(); }

private:
  // The job's flags, shared with it (see Shared).
  std::atomic<bool>& m_isSaved;
  std::atomic<bool>& m_isLoaded;
};

}  // namespace qzv
