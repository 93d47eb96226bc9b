/*
 * Plays a square, sine, stair or chirp signal on each force-controlled axis and records the
 * measured response of the square and sine axes for a later analysis. updateInputParams checks the
 * parameters and starts a background job that sizes the records, and enter sets up the tasks.
 * execute holds the start pose without force until that job reports the current entry's generation
 * number, then plays the signals. Once the signal time is over, checkTermination swaps the records
 * into a shared slot for an analysis job, whose done flag ends the primitive. updateInputParams
 * must therefore run before enter.
 */
#include "CPrimitiveForceWaveForm.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "CTaskPosture.h"
#include "ParamArrayCommon.h"
#include "QzvPtMotionCommon.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvBusyHold.h"

namespace qzv {
namespace {
constexpr double k_degToRad = 0.017453292519943295;

QzvSt readVec6(const ParamSet& set, const char* name, ParamVector6d& out) {
  const QzvSt st = readInput(set, name, &out);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// The text list `name` in place (no copy).
QzvSt readTextList(const ParamSet& set, std::string_view name, const std::vector<std::string>** out) {
  // The first parameter with this name decides; one of another type or without data is an error.
  // The returned pointer refers into the set, so it is good just while the set stays unchanged.
  for (const ParamBase* p : set.params()) {
    if (p->m_name != name) continue;
    const auto* list = dynamic_cast<const ParamArrayOfT<std::string>*>(p);
    if (list == nullptr || !list->m_hasData) {
      return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", name);
    }
    *out = &list->m_data;
    return QZV_OK;
  }
  return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
}
}  // namespace

// The sizing job uses this object's members, so it has to stop before they are destroyed. The
// analysis job needs no such stop, as it shares ownership of its slot and flag.
CPrimitiveForceWaveForm::~CPrimitiveForceWaveForm() { m_sizingJob.stop(); }

CPrimitiveForceWaveForm::CPrimitiveForceWaveForm() {
  m_typeName = "FORCE_WAVEFORM";
  m_squareSignals.resize(6);
  m_sineSignals.resize(6);
  m_stairSignals.resize(6);
  m_chirpSignals.resize(6);
  // The slot needs six entries as well, because the hand-over swaps its lists with the ones
  // execute indexes.
  m_analysis->data.squares.resize(6);
  m_analysis->data.sines.resize(6);
}

// Maps real time to signal time so that the signal starts and ends at zero rate: a parabola over
// the first T, unit rate between, and a mirrored parabola over the last T. Taking T = 1 and D =
// 10, t = 0.5 gives 0.125, t = 5 gives 4.5, t = 9.5 gives 8.875 and t = 10 gives 9, so the signal
// advances by D - T in total. The pieces join smoothly when D is at least 2T.
double CPrimitiveForceWaveForm::warpTime(double t, double D, bool zeroVelocityStart) {
  if (!zeroVelocityStart) return t;
  const double T = k_velocityBlendingTimePeriod;
  double tw = t < T ? t * t / (2.0 * T) : t - T / 2.0;
  if (t > D - T) tw = D - T - (D - t) * (D - t) / (2.0 * T);
  return tw;
}

QzvSt CPrimitiveForceWaveForm::updateInputParams() {
  const ParamSet& in = m_inputParams;
  ParamVector7d prefer;
  QzvSt st = readInput(in, "preferJntPos", &prefer);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_controller == nullptr || m_controller->getRobotData() == nullptr || m_controller->getRobotData()->dof != 7) {
    return _QZV_ERROR(QZV_FAULT, "the force waveform needs a seven-joint arm");
  }
  m_preferJntPos = prefer * k_degToRad;
  ParamVector6i axis;
  if ((st = readInput(in, "forceAxis", &axis)) != QZV_OK) return _QZV_ERROR(st);
  m_forceAxis = axis.cast<std::int32_t>();
  const std::vector<std::string>* types = nullptr;
  if ((st = readTextList(in, "signalType", &types)) != QZV_OK) return _QZV_ERROR(st);
  // Further entries beyond six are accepted and ignored.
  if (types->size() < 6) return _QZV_ERROR(QZV_FAULT, "\"signalType\" needs six entries, has {:d}", types->size());
  for (int i = 0; i < 6; ++i) {
    const std::string_view t = (*types)[static_cast<std::size_t>(i)];
    if (t == "SQUARE") {
      m_wave[i] = Wave::Square;
    } else if (t == "SINE") {
      m_wave[i] = Wave::Sine;
    } else if (t == "STAIR") {
      m_wave[i] = Wave::Stair;
    } else if (t == "CHIRP") {
      m_wave[i] = Wave::Chirp;
    } else {
      return _QZV_ERROR(QZV_FAULT, "Unknown signal type");
    }
  }
  if ((st = readInput(in, "signalMaxTime", &m_signalDuration)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "frictionViscousCoeff", &m_frictionViscousCoeff)) != QZV_OK) return _QZV_ERROR(st);
  ParamVector6d sqAmp, sqFreq, sqDuty, sqOff, sAmp, sFreq, sPhase, sOff, stStart, stNum, stHeight, stWidth, chF0,
      chF1, chAmp, chOff;
  if ((st = readVec6(in, "squareAmp", sqAmp)) != QZV_OK || (st = readVec6(in, "squareFreq", sqFreq)) != QZV_OK ||
      (st = readVec6(in, "squareDutyCycle", sqDuty)) != QZV_OK || (st = readVec6(in, "squareOffset", sqOff)) != QZV_OK ||
      (st = readVec6(in, "sineAmp", sAmp)) != QZV_OK || (st = readVec6(in, "sineFreq", sFreq)) != QZV_OK ||
      (st = readVec6(in, "sinePhase", sPhase)) != QZV_OK || (st = readVec6(in, "sineOffset", sOff)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  if ((st = readInput(in, "zeroVelocityStart", &m_zeroVelocityStart)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readVec6(in, "stairStart", stStart)) != QZV_OK || (st = readVec6(in, "stairNumber", stNum)) != QZV_OK ||
      (st = readVec6(in, "stairHeight", stHeight)) != QZV_OK || (st = readVec6(in, "stairWidth", stWidth)) != QZV_OK ||
      (st = readVec6(in, "chirpFreqStart", chF0)) != QZV_OK || (st = readVec6(in, "chirpFreqEnd", chF1)) != QZV_OK ||
      (st = readVec6(in, "chirpAmp", chAmp)) != QZV_OK || (st = readVec6(in, "chirpOffset", chOff)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  const std::vector<std::string>* methodList = nullptr;
  if ((st = readTextList(in, "chirpMethod", &methodList)) != QZV_OK) return _QZV_ERROR(st);
  const std::vector<std::string>& methods = *methodList;
  if (methods.size() < 6) return _QZV_ERROR(QZV_FAULT, "\"chirpMethod\" needs six entries, has {:d}", methods.size());
  for (int i = 0; i < 6; ++i) {
    const std::string_view m = methods[static_cast<std::size_t>(i)];
    if (m != "LINEAR" && m != "QUADRATIC" && m != "LOGARITHMIC") return _QZV_ERROR(QZV_FAULT, "Unknown chirp  method");
  }

  // What the sizing job would refuse is refused here, in the order of the axes.
  const double D = m_signalDuration;
  std::int32_t edges[6] = {};
  for (std::size_t i = 0; i < 6; ++i) {
    const Eigen::Index k = static_cast<Eigen::Index>(i);
    // Square and sine parameters are just checked here, because an earlier entry's sizing job may
    // still be writing those signals. Stair and chirp record no samples and are not touched by the
    // job, so they are set directly.
    if ((st = SquareWaveResponse::checkParams(sqFreq[k], sqDuty[k], D, &edges[i])) != QZV_OK) return _QZV_ERROR(st);
    if (sFreq[k] < 0.0) return _QZV_ERROR(QZV_FAULT, "frequency should be greater than 0.0");
    // The cast drops a fractional stair count, so 3.9 becomes 3.
    if ((st = m_stairSignals[i].setParams(stStart[k], static_cast<double>(static_cast<int>(stNum[k])), stHeight[k],
                                          stWidth[k])) != QZV_OK) {
      return _QZV_ERROR(st);
    }
    if ((st = m_chirpSignals[i].setParams(chF0[k], chF1[k], D, chAmp[k], chOff[k], methods[i])) != QZV_OK) {
      return _QZV_ERROR(st);
    }
  }
  // The cycle records on the sine and square force axes, with room for every
  // sample made by the sizing job. Recording stops at the end of the signal
  // time, so no axis records more than one sample per cycle of it. The warped
  // time runs slower near both ends: an edge window w then spans at most
  // w + 2 sqrt(2 T w) of primitive time.
  // The sizes and parameters go to a slot that no earlier entry's job still reads.
  PtJobSlots::Lease lease = m_sizingLeases.claim(k_sizingSlots);
  // The lease moves into the sizing job, which keeps its slot from being claimed again while the
  // job may still read it.
  if (!lease) return _QZV_ERROR(QZV_FAULT, "the tracking records of two earlier entries are still being sized");
  Sizing& z = m_sizing[lease.index()];
  const double dt = k_ptCycleTime;
  // Upper bound on the samples in one signal: 2 s at a cycle of 0.001 s gives 2002. A negative
  // duration counts as zero.
  const double cycles = std::ceil(std::max(D, 0.0) / dt) + 2.0;
  for (int i = 0; i < 6; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    // The slot may hold counts from an earlier entry. Zero tells sizeRecords to reserve nothing,
    // which is right for axes without a recorded force signal.
    z.sineSamples[k] = 0;
    z.squarePerEdge[k] = 0;
    if (m_forceAxis[i] != 1) continue;
    if (m_wave[i] == Wave::Sine) {
      if ((st = SineSignal::checkRecording(D, dt, &z.sineSamples[k])) != QZV_OK) {
        return _QZV_ERROR(st, "sine on axis {:d}", i);
      }
    } else if (m_wave[i] == Wave::Square) {
      const double w = SquareWaveResponse::maxEdgeWindow(sqFreq[i], sqDuty[i]);
      // From rest, warped time needs sqrt(2 T w) to cover w, and the bound allows for this at both
      // ends. Taking w = 0.1, T = 0.5 and a cycle of 0.001 s, the span is 0.1 + 2 * 0.3162 =
      // 0.7325 s, which gives 733 + 2 = 735 samples, unless the whole signal has fewer cycles.
      const double span = m_zeroVelocityStart ? w + 2.0 * std::sqrt(2.0 * k_velocityBlendingTimePeriod * w) : w;
      z.squarePerEdge[k] = static_cast<std::size_t>(std::min(std::ceil(span / dt) + 2.0, cycles));
      if ((st = SquareWaveResponse::checkRecording(edges[k], z.squarePerEdge[k])) != QZV_OK) {
        return _QZV_ERROR(st, "square wave on axis {:d}", i);
      }
    }
  }
  z.duration = D;
  z.squareAmp = sqAmp;
  z.squareFreq = sqFreq;
  z.squareDuty = sqDuty;
  z.squareOffset = sqOff;
  z.sineAmp = sAmp;
  z.sineFreq = sFreq;
  z.sinePhase = sPhase * k_degToRad;
  z.sineOffset = sOff;
  // Identifies this entry to the job. If the job of entry 4 finishes while entry 5 waits, it
  // publishes 4, which execute does not take for its own.
  z.generation = ++m_entryGeneration;

  m_squareAmp = sqAmp;
  m_sineAmp = sAmp;
  m_signalStarted = false;
  m_signalStart = 0.0;
  m_recordingOver = false;
  m_analysisQueued = false;
  // A job still running on the previous signals keeps its own flag.
  if (m_analysisDone.use_count() > 1) m_analysisDone.swap(m_spareDone);
  // Cleared after the swap, so an earlier analysis that finishes late sets the flag it was given
  // and cannot end this entry.
  m_analysisDone->store(false);
  // The signals are re-set and their records sized off the cycle, after any
  // earlier entry's sizing (jobs of the primitive never overlap).
  st = m_sizingJob.start([this, lease = std::move(lease)]() -> QzvSt { return sizeRecords(m_sizing[lease.index()]); },
                         "force waveform records", 1);
  if (st != QZV_OK) return _QZV_ERROR(st, "the sizing of the tracking records was refused");
  return QZV_OK;
}

// Runs in the sizing job and publishes its outcome through one of two generation numbers. The
// signals belong to the job until m_sizedGeneration is stored; execute leaves the square and sine
// signals alone before that.
QzvSt CPrimitiveForceWaveForm::sizeRecords(const Sizing& z) {
  QzvSt st = QZV_OK;
  for (std::size_t k = 0; k < 6 && st == QZV_OK; ++k) {
    // A cancelled job publishes neither success nor failure, so execute does not start on half-set
    // signals.
    if (m_sizingJob.cancelled()) return QZV_OK;
    const Eigen::Index i = static_cast<Eigen::Index>(k);
    st = m_squareSignals[k].setParams(z.squareAmp[i], z.squareFreq[i], z.squareDuty[i], z.squareOffset[i], z.duration);
    if (st == QZV_OK && z.squarePerEdge[k] > 0) st = m_squareSignals[k].reserveRecording(z.squarePerEdge[k]);
    m_sineSignals[k].clearTrackingErrors();
    if (st == QZV_OK) {
      st = m_sineSignals[k].setParams(z.sineAmp[i], z.sineFreq[i], z.sinePhase[i], z.sineOffset[i], z.duration);
    }
    if (st == QZV_OK && z.sineSamples[k] > 0) st = m_sineSignals[k].reserveRecording(k_ptCycleTime);
  }
  if (st != QZV_OK) {
    m_sizingFailed.store(z.generation, std::memory_order_release);
    return _QZV_ERROR(st, "the tracking records of the force waveform could not be sized");
  }
  // The release store pairs with the acquire load in execute: a cycle that sees this number also
  // sees the signals and storage written above.
  m_sizedGeneration.store(z.generation, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveForceWaveForm::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The position offsets made in execute are relative to this pose, which stays fixed for the
  // whole entry.
  m_startPose = m_controller->getDynamics()->m_tcpPose;
  m_forceTask = dynamic_cast<CTaskUnifiedMotionForce*>(getControlTask("UnifiedControl"));
  if (m_forceTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_forceTask->m_limitVel = false;
  if ((st = m_forceTask->setForceConstraintAxis(m_forceAxis)) != QZV_OK) return _QZV_ERROR(st);
  m_forceTask->m_goalWrenchScale = 0.3;
  m_forceTask->m_enableForceRamp = false;
  m_forceTask->m_frictionViscousCoeff = m_frictionViscousCoeff;
  m_forceTask->resetIntegralForce();
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_goalJntPos = m_preferJntPos;
  posture->m_limitJntVel = false;
  m_inContact = false;
  m_terminated = false;
  return QZV_OK;
}

QzvSt CPrimitiveForceWaveForm::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_forceTask == nullptr || m_sineSignals.size() != 6) return _QZV_ERROR(QZV_FAULT, "not entered");
  if (states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "no observer data");
  Vector6d goal = Vector6d::Zero(), offset = Vector6d::Zero();
  Eigen::Vector3d offVel = Eigen::Vector3d::Zero(), offAcc = Eigen::Vector3d::Zero();
  if (!m_signalStarted) {
    // The signal starts once its records are sized; meanwhile the start pose is held without force.
    if (m_sizingFailed.load(std::memory_order_acquire) == m_entryGeneration) {
      return _QZV_ERROR(QZV_FAULT, "the tracking records of the force waveform could not be sized");
    }
    if (m_sizedGeneration.load(std::memory_order_acquire) == m_entryGeneration) {
      m_signalStarted = true;
      // Signal time counts from the cycle that finds the records ready. If that is at primitive
      // time 0.012, t is 0 there, and the wait costs no part of the signal.
      m_signalStart = m_ptTime;
    } else if (m_ptTime > k_sizingTimeout) {
      return _QZV_ERROR(QZV_FAULT, "the tracking records of the force waveform were not sized within {} s",
                        k_sizingTimeout);
    }
  }
  const double t = m_ptTime - m_signalStart;
  const double D = m_signalDuration;
  const double T = k_velocityBlendingTimePeriod;
  const double tw = warpTime(t, D, m_zeroVelocityStart);
  const Vector6d& m = states.m_obvStateData->ext_wrench;
  QzvSt st = QZV_OK;
  // Until the signal has started the loop is skipped, which leaves a zero wrench and a zero
  // offset, so the goal is the start pose itself.
  for (int i = 0; i < 6 && m_signalStarted; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (m_forceAxis[i] == 1) {
      switch (m_wave[i]) {
        case Wave::Square:
          // Once the job has its copy (the signal time is over) samples would be
          // analysed by no one: the last level holds until the primitive ends.
          if (!m_recordingOver && (st = m_squareSignals[k].updateData(m[i], tw)) != QZV_OK) return _QZV_ERROR(st);
          // getSignal takes no time argument, so the level comes from the last updateData, which
          // has to run first.
          goal[i] = square(k).getSignal();
          break;
        case Wave::Sine:
          goal[i] = sine(k).getSignal(tw);
          // Samples after the signal time would be analysed by no one.
          if (!m_recordingOver && (st = m_sineSignals[k].update(goal[i], m[i], tw)) != QZV_OK) return _QZV_ERROR(st);
          break;
        case Wave::Chirp:
          goal[i] = m_chirpSignals[k].getSignal(tw);
          break;
        case Wave::Stair:
          goal[i] = m_stairSignals[k].getSignal(tw);
          break;
      }
    } else if (m_wave[i] == Wave::Sine) {
      offset[i] = sine(k).getSignal(tw);
      if (i < 3) {
        offVel[i] = sine(k).getSignalDerivative(tw);
        offAcc[i] = sine(k).getSignalSecondDerivative(tw);
        if (m_zeroVelocityStart) {
          if (t < T) {
            // By the chain rule the velocity is scaled by the rate of warped time, which is t / T
            // in the opening parabola: a quarter of the way through it, the velocity is a quarter
            // of the sine's derivative.
            offVel[i] *= t / T;
          } else if (t > D - T) {
            offVel[i] *= (D - t) / T;
          }
        }
      }
    }
  }
  QzvFrame O;
  O.m_pos = offset.head<3>();
  O.setEulerAngleZYX(offset[5], offset[4], offset[3]);
  // Multiplying on the right applies the offset along the axes of the start pose, not those of the
  // base.
  const QzvFrame P = m_startPose * O;
  m_forceTask->setGoalWrench(goal, false);
  m_forceTask->setGoalPose(P);
  m_forceTask->m_goalLinVel = m_startPose.m_rot * offVel;
  m_forceTask->m_goalLinAcc = offAcc;
  m_inContact = m_forceTask->m_inContact;
  m_controller->m_refWrench = goal;
  m_controller->m_refPose = P;
  if (cmds != nullptr && cmds->m_cartCmdData != nullptr) {
    cmds->m_cartCmdData->tcpWrench = goal;
    cmds->m_cartCmdData->tcpPose = P;
  }
  return QZV_OK;
}

QzvSt CPrimitiveForceWaveForm::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  const QzvSt st = setStateData("inContact", &m_inContact);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Stops at the first axis that fails. Axes without force control, with zero amplitude or with a
// stair or chirp are passed over. The channel index is set before the analysis runs.
QzvSt CPrimitiveForceWaveForm::analyse(AnalysisData& data) {
  for (int i = 0; i < 6; ++i) {
    if (data.forceAxis[i] != 1) continue;
    const std::size_t k = static_cast<std::size_t>(i);
    QzvSt st = QZV_OK;
    if (data.waves[k] == Wave::Sine && data.sineAmp[i] != 0.0) {
      data.sines[k].m_channelIndex = i;
      st = data.sines[k].runAnalysis();
    } else if (data.waves[k] == Wave::Square && data.squareAmp[i] != 0.0) {
      data.squares[k].m_channelIndex = i;
      st = data.squares[k].runAnalysis();
    }
    if (st != QZV_OK) return _QZV_ERROR(st, "analysis of axis {:d} failed", i);
  }
  return QZV_OK;
}

QzvSt CPrimitiveForceWaveForm::runAnalysisAndPrint() {
  // Works on copies and in the calling thread, so the recorded signals stay in place, unlike in
  // handOverToAnalysis.
  AnalysisData data{m_squareSignals, m_sineSignals, {}, m_forceAxis, m_squareAmp, m_sineAmp};
  std::copy(std::begin(m_wave), std::end(m_wave), std::begin(data.waves));
  const QzvSt st = analyse(data);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_analysisDone->store(true);
  return QZV_OK;
}

QzvSt CPrimitiveForceWaveForm::handOverToAnalysis() {
  // The job holds the slot until it has run or been dropped.
  AnalysisData& data = m_analysis->data;
  // Swapping exchanges the buffers without copying samples in the control cycle. The sizing job is
  // done with these signals by now, because recording cannot be over before the signal has
  // started.
  data.squares.swap(m_squareSignals);
  data.sines.swap(m_sineSignals);
  std::copy(std::begin(m_wave), std::end(m_wave), std::begin(data.waves));
  data.forceAxis = m_forceAxis;
  data.squareAmp = m_squareAmp;
  data.sineAmp = m_sineAmp;
  // Set before the job is queued: a quick job could otherwise release the slot first and this
  // store would then leave it marked busy.
  m_analysis->busy.store(true, std::memory_order_relaxed);
  const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(
      [done = m_analysisDone, hold = SharedBusyHold<AnalysisSlot>(m_analysis)]() -> QzvSt {
        const QzvSt rt = analyse((*hold).data);
        if (rt != QZV_OK) return _QZV_ERROR(rt);
        // Set after a successful analysis; checkTermination reads it in a later cycle.
        done->store(true);
        return QZV_OK;
      },
      "sineWave analysis and print");
  if (st != QZV_OK) {
    // Nothing queued (the hold has been released): the records are the cycle's again.
    data.squares.swap(m_squareSignals);
    data.sines.swap(m_sineSignals);
    return _QZV_ERROR(st);
  }
  m_analysisQueued = true;
  return QZV_OK;
}

QzvSt CPrimitiveForceWaveForm::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  // The comparison is strict, so a sample at exactly the signal duration still counts. With a
  // start at 0.012 s and a duration of 2 s, recording ends in the first cycle after 2.012 s.
  if (m_signalStarted && m_ptTime - m_signalStart > m_signalDuration) m_recordingOver = true;
  // A job still analysing an earlier entry's records holds the storage: the
  // hand-over waits for it (in a later cycle).
  if (m_recordingOver && !m_analysisQueued && !m_analysis->busy.load(std::memory_order_acquire)) {
    if ((st = handOverToAnalysis()) != QZV_OK) return _QZV_ERROR(st);
  }
  // Updated before the base check, so that check runs with this cycle's value.
  if (m_analysisDone->load()) m_terminated = true;
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
