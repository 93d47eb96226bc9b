/*
 * Drives a child joint-space node back and forth between a start and a target pose while varying
 * the gains of one joint. enter builds five gain pairs around the current gains and sends the
 * child to the start; checkTermination steps through the segments by m_testCounter, and runILC
 * turns one cost per pair into the next gains. The order of the pairs is shared knowledge between
 * the method that builds them and the gradient step. File work runs in a separate job, which the
 * cycle asks through atomic flags and which answers through m_fileState.
 */
#include "CPrimitiveMoveJointSpaceILC.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "CPrimitiveMoveJointSpace.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

namespace {
// The lookup, the transition and the active-node check all go by this name, so the macro must hold
// its child under it.
constexpr const char* k_child = "move_jntspace";
}  // namespace

CPrimitiveMoveJointSpaceILC::CPrimitiveMoveJointSpaceILC() { m_typeName = "MOVE_JNTSPACE_IN_LOOP"; }

// The job's function captures this and uses the file and line members, so it has to stop before
// they are destroyed.
CPrimitiveMoveJointSpaceILC::~CPrimitiveMoveJointSpaceILC() { m_fileJob.stop(); }

void CPrimitiveMoveJointSpaceILC::reserveEntryStorage(Eigen::Index dofs) {
  // k_maxListLength is also the limit readList enforces, so a list it accepts fits this capacity.
  for (std::vector<double>* list : {&m_startJntPos, &m_startMaxJntVel, &m_startMaxJntAcc, &m_targetJntPos,
                                    &m_targetMaxJntVel, &m_targetMaxJntAcc, &m_gradientStepRatio, &m_learningStep})
    list->reserve(k_maxListLength);
  for (std::vector<double>* list : {&m_testKp, &m_testKd, &m_costs}) list->reserve(k_testCount);
  for (Eigen::VectorXd* v : {&m_kp, &m_kv, &m_ki, &m_testKpGains, &m_testKvGains}) v->setZero(dofs);
}

QzvSt CPrimitiveMoveJointSpaceILC::init(const PtConfigParams& cfg, CMultiTaskController* controller,
                                        QzvLEDController* led) {
  QzvSt st = CPrimitiveMacro::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The node switches write the child's joint lists on the cycle: the lists get their storage
  // here (every switch writes all three before the child is entered).
  if (CPrimitiveBase* child = getPrimitive(k_child)) {
    const std::vector<double> storage(k_maxListLength, 0.0);
    for (const char* name : {"target", "maxJntVel", "maxJntAcc"}) {
      // A name the child does not declare is passed over here and does not fail init.
      if (child->m_inputParams.find(name) == nullptr) continue;
      if ((st = child->setInputParamsData(name, &storage)) != QZV_OK) return _QZV_ERROR(st);
    }
  }
  return QZV_OK;
}

// Searches the parameters by name so that the length can be checked before getData fills the list:
// an overlong list is refused instead of outgrowing the reserved storage. A name that is not found
// is an error, not an empty list.
QzvSt CPrimitiveMoveJointSpaceILC::readList(std::string_view name, std::vector<double>* out) const {
  for (const ParamBase* p : m_inputParams.params()) {
    if (p->m_name != name) continue;
    const int count = p->getArraySize();
    if (count > 0 && static_cast<std::size_t>(count) > k_maxListLength)
      return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] holds {:d} entries, at most {:d} are accepted", name, count,
                        k_maxListLength);
    if (p->getData(out) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", name);
    return QZV_OK;
  }
  return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
}

// Each read runs only while st is still QZV_OK, so the first failure skips the rest; members read
// before it already hold their new values. The checks on the step lists run only after every read
// has succeeded.
QzvSt CPrimitiveMoveJointSpaceILC::updateInputParams() {
  const ParamSet& in = m_inputParams;
  QzvSt st = readInput(in, "iterationNumber", &m_iteration);
  if (st == QZV_OK) st = readList("startJntPos", &m_startJntPos);
  if (st == QZV_OK) st = readList("startMaxJntVel", &m_startMaxJntVel);
  if (st == QZV_OK) st = readList("startMaxJntAccel", &m_startMaxJntAcc);
  if (st == QZV_OK) st = readList("targetJntPos", &m_targetJntPos);
  if (st == QZV_OK) st = readList("targetMaxJntVel", &m_targetMaxJntVel);
  if (st == QZV_OK) st = readList("targetMaxJntAccel", &m_targetMaxJntAcc);
  if (st == QZV_OK) st = readInput(in, "targetDof", &m_targetDof);
  if (st == QZV_OK) st = readInput(in, "kpUpperBound", &m_kpUpperBound);
  if (st == QZV_OK) st = readInput(in, "kpLowerBound", &m_kpLowerBound);
  if (st == QZV_OK) st = readInput(in, "kdUpperBound", &m_kdUpperBound);
  if (st == QZV_OK) st = readInput(in, "kdLowerBound", &m_kdLowerBound);
  if (st == QZV_OK) st = readInput(in, "newTestKp", &m_newTestKp);
  if (st == QZV_OK) st = readInput(in, "newTestKd", &m_newTestKd);
  if (st == QZV_OK) st = readInput(in, "previousBestCost", &m_previousBestCost);
  if (st == QZV_OK) st = readInput(in, "relTol", &m_relTol);
  if (st == QZV_OK) st = readList("gradientStepSizeRatio", &m_gradientStepRatio);
  if (st == QZV_OK) st = readList("learningStepSize", &m_learningStep);
  if (st == QZV_OK) st = readInput(in, "waitTime", &m_waitTime);
  if (st == QZV_OK) st = readInput(in, "writeResultToFile", &m_writeResult);
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (const std::vector<double>* list : {&m_gradientStepRatio, &m_learningStep}) {
    // Two entries are used (Kp, then Kv): a shorter list would be read beyond its end.
    if (list->size() < 2) return _QZV_ERROR(QZV_FAULT, "gradient step size needs two entries (kp, kd)");
    for (double v : *list) {
      // Written as a negated comparison so that NaN is refused along with zero and negative
      // values.
      if (!(v > 0.0)) return _QZV_ERROR(QZV_FAULT, "gradient step size is not larger than zero");
    }
  }
  // The cost that runILC has to beat; enter replaces it when the iteration number is 0.
  m_lastCost = m_previousBestCost;
  return QZV_OK;
}

// The steps build on each other: the child's gains are read, the new test gains replace them on
// the tuned joint, and only then are the test pairs generated, because these are centred on m_kp
// and m_kv.
QzvSt CPrimitiveMoveJointSpaceILC::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Reset before updateStateParams publishes it below, so the outcome of an earlier run does not
  // show up as reached in this one.
  m_finished = false;
  m_testKp.clear();
  m_testKd.clear();
  m_costs.clear();
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateStateParams(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  m_child = dynamic_cast<CPrimitiveMoveJointSpace*>(getPrimitive(k_child));
  if (m_child == nullptr) return _QZV_ERROR(QZV_FAULT, "macro [{:s}] has no MoveJointSpace node {:s}", m_ptName, k_child);
  const Eigen::Index n = m_controller->getRobotData()->dof;
  // This value indexes the gain vectors from here on, so it must lie between 0 and n - 1; with
  // seven joints, 0 to 6.
  if (m_targetDof < 0 || m_targetDof >= n)
    return _QZV_ERROR(QZV_FAULT, "targetDof {:d} is not one of the {:d} joints", m_targetDof, n);
  if ((st = switchToNextNode(states, cmds, m_startJntPos, m_startMaxJntVel, m_startMaxJntAcc)) != QZV_OK)
    return _QZV_ERROR(st);
  m_kp.setZero(n);
  m_kv.setZero(n);
  m_ki.setZero(n);
  if ((st = m_child->getControlParams(m_kp, m_kv, m_ki)) != QZV_OK) return _QZV_ERROR(st);
  if (m_kp.size() != n || m_kv.size() != n) return _QZV_ERROR(QZV_FAULT, "the child's posture gains do not fit the joints");
  // Both values must be non-zero to take effect: 50 and 0, for example, leave the child's own
  // gains as the centre of the tests.
  if (m_newTestKp != 0.0 && m_newTestKd != 0.0) {
    m_kp[m_targetDof] = m_newTestKp;
    m_kv[m_targetDof] = m_newTestKd;
    if ((st = m_child->setControlParams(m_kp, m_kv, m_ki)) != QZV_OK) return _QZV_ERROR(st);
  }
  if ((st = generateTestControlParams()) != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("===========MOVE_JOINT_SPACE_ILC==============");
  _QZV_INFO("Target tuning dof: {:d}", m_targetDof);
  _QZV_INFO("Iteration number: {:d}", m_iteration);
  _QZV_INFO("Current control pd gain: kp: {:f}, kd: {:f}", m_kp[m_targetDof], m_kv[m_targetDof]);
  _QZV_INFO("======================================");
  m_testCounter = 0;
  // The largest double is a placeholder; checkTermination stamps the real time in the first cycle
  // in which the child reports its target reached.
  m_segmentStart = std::numeric_limits<double>::max();
  m_segmentTimer = false;
  // The first iteration has no earlier cost to beat, so the previousBestCost input is overridden
  // and any cost below the largest double passes that comparison in runILC.
  if (m_iteration == 0) m_lastCost = std::numeric_limits<double>::max();
  if (m_writeResult) {
    // The file job opens the result file (a file left open by an earlier run is closed
    // first); a failed open ends the macro at its next termination check.
    m_fileState.store(k_fileOpening, std::memory_order_release);
    // A close request left over from an earlier exit is withdrawn first; otherwise one pass of the
    // job could open the file and close it again straight away.
    m_closeWanted.store(false, std::memory_order_release);
    // Raised after m_fileState has gone back to k_fileOpening, so that store cannot overwrite the
    // job's answer to this request.
    m_openWanted.store(true, std::memory_order_release);
    if ((st = startFileJob()) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Callers raise their request flag before calling this. The job does whatever it finds flagged, so
// a single run can serve several requests.
QzvSt CPrimitiveMoveJointSpaceILC::startFileJob() {
  const QzvSt st = m_fileJob.start([this] { return serviceResultFile(); }, "MoveJointSpaceILC-resultFile", 1);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Runs in the file job and serves open, line and close in that order, so requests that piled up
// before one run still find an open file and lose no line to the close. exchange clears a flag as
// it reads it, which makes each request count once. A failure does not stop the later steps; the
// last error is the one returned.
QzvSt CPrimitiveMoveJointSpaceILC::serviceResultFile() {
  QzvSt st = QZV_OK;
  if (m_openWanted.exchange(false, std::memory_order_acq_rel)) {
    if (m_resultFile.isOpen()) (void)m_resultFile.close();  // every line was flushed and checked as written
    std::string why;
    const bool open = m_resultFile.open(m_resultFileName, true, &why);
    // The release store pairs with the acquire load in checkTermination, which turns k_fileFailed
    // into an error of the macro.
    m_fileState.store(open ? k_fileOpen : k_fileFailed, std::memory_order_release);
    if (!open) st = _QZV_ERROR(QZV_FAULT, "failed to open file: {:s}: {:s}", m_resultFileName, why);
  }
  if (m_lineWanted.exchange(false, std::memory_order_acq_rel)) {
    const QzvSt w = writeLine(m_line);
    if (w != QZV_OK) st = _QZV_ERROR(w);
  }
  // The exchange comes first in the condition, so the request is cleared even if no file is open.
  if (m_closeWanted.exchange(false, std::memory_order_acq_rel) && m_resultFile.isOpen()) {
    (void)m_resultFile.close();  // every line was flushed and checked as written
    m_fileState.store(k_fileClosed, std::memory_order_release);
  }
  return st;
}

// Test 0 is the centre, tests 1 and 2 move Kp up and down, tests 3 and 4 do the same with Kd. With
// Kp 100, ratio 0.1, Kd 20 and ratio 0.2 the pairs are (100, 20), (110, 20), (90, 20), (100, 24)
// and (100, 16). runGradientDecent relies on these positions.
QzvSt CPrimitiveMoveJointSpaceILC::generateTestControlParams() {
  const double kp0 = m_kp[m_targetDof], kd0 = m_kv[m_targetDof];
  const double rp = m_gradientStepRatio[0], rd = m_gradientStepRatio[1];
  m_testKp = {kp0, kp0 * (1 + rp), kp0 * (1 - rp), kp0, kp0};
  m_testKd = {kd0, kd0, kd0, kd0 * (1 + rd), kd0 * (1 - rd)};
  return QZV_OK;
}

// Gives the child the gains of one test. A value outside the tuning range is an error and is not
// clamped: with centre 100, ratio 0.1 and an upper bound of 105, test 1 asks for 110 and fails.
// The caller must pass an index that lies within the test lists.
QzvSt CPrimitiveMoveJointSpaceILC::setTestControlParams(int test) {
  if (m_child == nullptr) return _QZV_ERROR(QZV_FAULT, "macro [{:s}] has no child to tune", m_ptName);
  const double kp = m_testKp[static_cast<std::size_t>(test)], kd = m_testKd[static_cast<std::size_t>(test)];
  if (kp < m_kpLowerBound || kp > m_kpUpperBound) return _QZV_ERROR(QZV_FAULT, "kp = {:f} is out of tuning range", kp);
  if (kd < m_kdLowerBound || kd > m_kdUpperBound) return _QZV_ERROR(QZV_FAULT, "kd = {:f} is out of tuning range", kd);
  Eigen::VectorXd& kpv = m_testKpGains;
  Eigen::VectorXd& kvv = m_testKvGains;
  // The test gains go into copies, so m_kp and m_kv keep the centre values and the other joints
  // keep their own gains in every test.
  kpv = m_kp;
  kvv = m_kv;
  kpv[m_targetDof] = kp;
  kvv[m_targetDof] = kd;
  _QZV_INFO("===Test {:d}===", test);
  _QZV_INFO("test kp: {:f}, kd: {:f}", kp, kd);
  const QzvSt st = m_child->setControlParams(kpv, kvv, m_ki);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpaceILC::switchToNextNode(const QzvStateSet& states, QzvCmdSet* cmds,
                                                    const std::vector<double>& target, const std::vector<double>& vel,
                                                    const std::vector<double>& acc) {
  auto* child = dynamic_cast<CPrimitiveMoveJointSpace*>(getPrimitive(k_child));
  if (child == nullptr) return _QZV_ERROR(QZV_FAULT, "macro [{:s}] has no MoveJointSpace node {:s}", m_ptName, k_child);
  QzvSt st = child->setInputParamsData("target", &target);
  if (st == QZV_OK) st = child->setInputParamsData("maxJntVel", &vel);
  if (st == QZV_OK) st = child->setInputParamsData("maxJntAcc", &acc);
  // Reached only if all three lists were accepted, so the child is not entered with a mix of old
  // and new values.
  if (st == QZV_OK) st = transit(k_child, states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpaceILC::evalCost(CPrimitiveBase*) {
  return _QZV_ERROR(QZV_FAULT, "ILC primitive is broken now.");
}

// min_element returns the first of equal costs, so the centre pair, test 0, wins a tie. The lists
// must not be empty, which runILC checks before calling.
QzvSt CPrimitiveMoveJointSpaceILC::evalAllCostResults(int* minIndex) {
  if (minIndex == nullptr) return _QZV_ERROR(QZV_FAULT, "minIndex is a null pointer");
  // In iteration 0 the last cost is the largest double set by enter, so the log prints Inf instead
  // of that number.
  if (m_iteration != 0) {
    _QZV_INFO("Improved, last cost: {:f}, current best cost: {:f}", m_lastCost, m_bestCost);
  } else {
    _QZV_INFO("Improved, last cost: Inf, current best cost: {:f}", m_bestCost);
  }
  *minIndex = static_cast<int>(std::min_element(m_costs.begin(), m_costs.end()) - m_costs.begin());
  _QZV_INFO("Current best pd gain (Test {:d}): kp: {:f}, kd: {:f}", *minIndex,
            m_testKp[static_cast<std::size_t>(*minIndex)], m_testKd[static_cast<std::size_t>(*minIndex)]);
  return QZV_OK;
}

// Estimates each slope from the two tests on either side of the centre and steps against it. With
// costs 10, 8 and 13 at Kp 100, 110 and 90 the slope is (8 - 13) / (110 - 90) = -0.25; a learning
// step of 40 gives an increment of +10 before the clamp, so Kp goes to 110. If neither side test
// beats the centre, that gain's slope is 0 and it stays where it is.
QzvSt CPrimitiveMoveJointSpaceILC::runGradientDecent() {
  const std::vector<double>& c = m_costs;
  const std::vector<double>& kp = m_testKp;
  const std::vector<double>& kd = m_testKd;
  // Equal test gains (a zero current gain) give no difference quotient: no step on that gain.
  m_gradients[0] = (c[0] > c[1] || c[0] > c[2]) && kp[1] != kp[2] ? (c[1] - c[2]) / (kp[1] - kp[2]) : 0.0;
  m_gradients[1] = (c[0] > c[3] || c[0] > c[4]) && kd[3] != kd[4] ? (c[3] - c[4]) / (kd[3] - kd[4]) : 0.0;
  // The clamp limits how far one iteration may move a gain. The tuning range is checked separately
  // below, and a result outside it is an error.
  m_increments[0] = std::clamp(-m_gradients[0] * m_learningStep[0], -k_maxKpIncrement, k_maxKpIncrement);
  m_increments[1] = std::clamp(-m_gradients[1] * m_learningStep[1], -k_maxKdIncrement, k_maxKdIncrement);
  _QZV_INFO("Learned increment: {:f}, {:f}", m_increments[0], m_increments[1]);
  m_nextTestKp = kp[0] + m_increments[0];
  m_nextTestKd = kd[0] + m_increments[1];
  if (m_nextTestKp < m_kpLowerBound || m_nextTestKp > m_kpUpperBound)
    return _QZV_ERROR(QZV_FAULT, "m_nextTestKp = {:f} is out of tuning range", m_nextTestKp);
  if (m_nextTestKd < m_kdLowerBound || m_nextTestKd > m_kdUpperBound)
    return _QZV_ERROR(QZV_FAULT, "m_nextTestKd = {:f} is out of tuning range", m_nextTestKd);
  _QZV_INFO("Next control pd gain: kp: {:f}, kd: {:f}", m_nextTestKp, m_nextTestKd);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpaceILC::runILC() {
  // Later steps read all the tests by fixed index, and min_element on an empty list would return
  // an end iterator that must not be dereferenced.
  if (m_costs.size() != static_cast<std::size_t>(k_testCount) || m_testKp.size() != m_costs.size())
    return _QZV_ERROR(QZV_FAULT, "{:d} test costs for {:d} tests", m_costs.size(), k_testCount);
  const double minCost = *std::min_element(m_costs.begin(), m_costs.end());
  m_bestCost = minCost;
  const double c0 = m_costs[0];
  // The gain over the centre test is relative: costs of 10 at the centre and 8 at best give 0.2,
  // which passes a relTol of 0.1. The best cost must also be below the last one. A centre cost of
  // zero counts as no improvement, which keeps the division defined.
  const bool improved = c0 != 0.0 && (c0 - minCost) / c0 >= m_relTol && m_lastCost > minCost;
  // Ending without improvement is a normal result: m_finished feeds the reachedTarget state, and
  // no new gains are computed.
  if (!improved) {
    _QZV_INFO("No improvement, last cost: {:f}, current best cost: {:f}", m_lastCost, minCost);
    m_finished = true;
    return QZV_OK;
  }
  int best = 0;
  QzvSt st = evalAllCostResults(&best);
  if (st == QZV_OK) st = runGradientDecent();
  if (st == QZV_OK && m_writeResult) {
    // The line is written by the file job.
    const std::size_t i = static_cast<std::size_t>(best);
    m_line = ResultLine{m_testKp[i], m_testKd[i], m_bestCost, m_increments[0], m_increments[1]};
    // Raised only after m_line is filled: this release store and the acquire in serviceResultFile
    // make the whole line visible to the job before it reads it.
    m_lineWanted.store(true, std::memory_order_release);
    st = startFileJob();
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpaceILC::writeResultToFile(int test) {
  const std::size_t i = static_cast<std::size_t>(test);
  const QzvSt st = writeLine(ResultLine{m_testKp[i], m_testKd[i], m_bestCost, m_increments[0], m_increments[1]});
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Both increments are first formatted on their own to find the wider text, and both columns then
// get that width: 0.5 and -0.125 take 3 and 6 characters, so each is set to 6.
QzvSt CPrimitiveMoveJointSpaceILC::writeLine(const ResultLine& line) {
  if (!m_resultFile.isOpen()) return _QZV_ERROR(QZV_FAULT, "failed to open file: {:s}", m_resultFileName);
  std::ostringstream inc;
  inc << line.kpIncrement;
  const std::size_t w0 = inc.str().size();
  // Emptied so that the second measurement does not include the first number.
  inc.str("");
  inc << line.kdIncrement;
  const std::size_t w = std::max(w0, inc.str().size());
  // setw holds for the next output only, so it is given again for the second increment.
  m_resultFile.stream() << line.kp << ' ' << line.kd << ' ' << line.cost << ' ' << std::setw(static_cast<int>(w))
                        << line.kpIncrement << ' ' << std::setw(static_cast<int>(w)) << line.kdIncrement << '\n';
  // Flushing line by line makes a write error show up here, which is why the result of close can
  // be ignored elsewhere.
  if (!m_resultFile.flush()) return _QZV_ERROR(QZV_FAULT, "failed to write the result to {:s}", m_resultFileName);
  return QZV_OK;
}

// Once the child has reached its pose and the wait is over, m_testCounter selects the step. An
// even count means the child is at the start and test count / 2 comes next, so 4 starts test 2. An
// odd count calls evalCost and, if that succeeds, sends the child back to the start. At 2 *
// k_testCount the learning step runs.
QzvSt CPrimitiveMoveJointSpaceILC::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_terminated) return QZV_OK;
  if (m_writeResult && m_fileState.load(std::memory_order_acquire) == k_fileFailed)
    return _QZV_ERROR(QZV_FAULT, "failed to open file: {:s}", m_resultFileName);
  if (m_curPt == nullptr) return _QZV_ERROR(QZV_FAULT, "macro [{:s}] has no active node", m_ptName);
  QzvSt st = m_curPt->checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_curPt->getPtName() != k_child) return _QZV_ERROR(QZV_FAULT, "active node of [{:s}] is not {:s}", m_ptName, k_child);
  bool reached = false;
  if ((st = m_curPt->getStateParamsData("reachedTarget", &reached)) != QZV_OK) return _QZV_ERROR(st);
  if (reached) {
    // Only the first reached cycle sets the stamp. Reached at 2.0 s with a wait of 0.5 s, the next
    // step comes in the first cycle after 2.5 s.
    if (!m_segmentTimer) {
      m_segmentStart = m_ptTime;
      m_segmentTimer = true;
    }
    if (m_ptTime > m_segmentStart + m_waitTime) {
      if (m_testCounter % 2 == 1) {
        st = evalCost(m_curPt);
        if (st == QZV_OK) st = switchToNextNode(states, cmds, m_startJntPos, m_startMaxJntVel, m_startMaxJntAcc);
      } else if (m_testCounter == 2 * k_testCount) {
        st = runILC();
        // Set whatever runILC returned; its error is still passed up below. The check at the top
        // of this method then keeps the learning step from running a second time.
        m_terminated = true;
      } else {
        st = switchToNextNode(states, cmds, m_targetJntPos, m_targetMaxJntVel, m_targetMaxJntAcc);
        if (st == QZV_OK) st = setTestControlParams(m_testCounter / 2);
      }
      if (st != QZV_OK) return _QZV_ERROR(st);
      // Counter and timer move on only after the step has succeeded.
      ++m_testCounter;
      m_segmentTimer = false;
    }
  }
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// This reachedTarget means that tuning found no further improvement. The child has a state of the
// same name, which tells checkTermination that a pose was reached.
QzvSt CPrimitiveMoveJointSpaceILC::updateStateParams(const QzvStateSet&, QzvCmdSet*) {
  const QzvSt st = setStateData("reachedTarget", &m_finished);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// The next gains are written only by runGradientDecent, so a run that ends without improvement
// leaves their earlier values in these outputs.
QzvSt CPrimitiveMoveJointSpaceILC::updateOutputParams() {
  QzvSt st = setOutputData("nextTestKd", &m_nextTestKd);
  if (st == QZV_OK) st = setOutputData("nextTestKp", &m_nextTestKp);
  if (st == QZV_OK) st = setOutputData("currentBestCost", &m_bestCost);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveJointSpaceILC::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  _QZV_INFO("Time to execute MACRO-MoveJointSpaceILC: {:f}", m_ptTime);
  if (m_writeResult) {
    // The close is left to the file job, which writes a waiting line before it closes the file.
    m_closeWanted.store(true, std::memory_order_release);
    const QzvSt job = startFileJob();
    if (job != QZV_OK) return _QZV_ERROR(job);
  }
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
