/*
 * Turns a text file of joint-space waypoints into a timed trajectory that respects joint velocity,
 * acceleration, jerk and torque limits. init() comes first, since start() refuses to work without
 * a dynamics engine and the spline tables; limits, source file and start position are set between
 * the two. start() passes the pieces through successive lists (parsed, cut, smoothed, split), then
 * run() solves sliding windows over the split pieces and collects the results in m_qOptimized. The
 * velocity and acceleration reached by one window are kept in members as the start of the next.
 * step() afterwards samples the collected pieces, one sample per call.
 */
#include "QzvTrajectoryOptimizer.h"

#include "QzvFileSystem.h"

#include <cmath>
#include <sstream>

#include "CurveProcessor.h"
#include "QzvDynamicsBase.h"
#include "QzvNameTables.h"
#include "QzvRobotData.h"
#include "RbdlDynamics.h"
#include "RigidBodyDyn.h"

namespace qzv {

QzvTrajectoryOptimizer::QzvTrajectoryOptimizer() = default;
QzvTrajectoryOptimizer::~QzvTrajectoryOptimizer() = default;

// Replaces the whole configuration, so limits and a source file given through the setters before
// this call are lost; the start position survives.
QzvSt QzvTrajectoryOptimizer::init(const QzvRobotData& robotData) {
  m_cfg = robotData.trajectory_opt_config;
  m_dof = robotData.dof;
  if (robotData.dynamics == "rbdl") {
    m_dyn = std::make_unique<RbdlDynamics>();
  } else if (robotData.dynamics == "rbdyn") {
    m_dyn = std::make_unique<RigidBodyDyn>();
  } else {
    m_dyn.reset();
    return _QZV_ERROR(QZV_FAULT, "did not support the dynamics engine {:s}", robotData.dynamics);
  }
  QzvSt st = m_dyn->init(robotData);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The torque limits come from the dynamics engine, not from the configuration. Other values have
  // to be set with setJointTorqueConstraints() after init().
  m_cfg.m_maxJntTorque = m_dyn->m_jntTorqueMax;
  _PrintMatrix(m_cfg.m_maxJntTorque.transpose(), "m_cfg.m_maxJntTorque");
  st = computeBasicFunction();
  if (st != QZV_OK) return _QZV_ERROR(st);
  // One entry per grid point, used to spread a scalar torque limit over the rows of a joint. It is
  // built after computeBasicFunction() has rejected a gridNum below 2.
  m_ones = Eigen::VectorXd::Ones(m_cfg.gridNum);
  (void)reset();  // only clears state; it cannot fail
  _QZV_INFO("trajectory optimizer initialized");
  return QZV_OK;
}

QzvSt QzvTrajectoryOptimizer::setJointKinematicConstraints(const Eigen::VectorXd& maxVel,
                                                           const Eigen::VectorXd& maxAcc,
                                                           const Eigen::VectorXd& maxJerk) {
  // Lengths and signs are not checked here; a bad vector is reported by checkLimits() when start()
  // runs.
  m_cfg.maxJntVel = maxVel;
  m_cfg.maxJntAcc = maxAcc;
  m_cfg.maxJntJerk = maxJerk;
  return QZV_OK;
}

QzvSt QzvTrajectoryOptimizer::setJointTorqueConstraints(const Eigen::VectorXd& maxTorque) {
  m_cfg.m_maxJntTorque = maxTorque;
  return QZV_OK;
}

QzvSt QzvTrajectoryOptimizer::setSourceFile(const std::string& file, TrajFileType type) {
  m_cfg.sourceFile = file;
  m_cfg.trajFileType = type;
  return QZV_OK;
}

QzvSt QzvTrajectoryOptimizer::setStartPosition(const Eigen::VectorXd& q) {
  // Radians: parseCurves() takes this as the start of the first piece, next to end points it has
  // converted from degrees.
  m_startPos = q;
  return QZV_OK;
}

// Drops results and progress but keeps the configuration, the start position and the spline
// tables, so start() can be repeated after a single init().
QzvSt QzvTrajectoryOptimizer::reset() {
  m_qParsed.clear();
  m_qCut.clear();
  m_qSmooth.clear();
  m_qSplit.clear();
  m_qOptimized.clear();
  m_emitIdx = 0;
  m_windowStartIdx = 0;
  m_started = false;
  m_windowReachesEnd = false;
  m_startFromRest = false;
  m_finished = false;
  m_startVel.setZero(m_dof);
  m_startAcc.setZero(m_dof);
  m_endVel.setZero(m_dof);
  m_endAcc.setZero(m_dof);
  m_sample = SampleState{};
  m_sampleIdx = 0;
  return QZV_OK;
}

QzvSt QzvTrajectoryOptimizer::checkLimits() const {
  // The finiteness test is needed beside the sign test, because an infinite limit would pass as
  // positive.
  const auto ok = [this](const Eigen::VectorXd& v) {
    return v.size() == m_dof && v.allFinite() && (v.array() > 0.0).all();
  };
  if (!ok(m_cfg.maxJntVel) || !ok(m_cfg.maxJntAcc) || !ok(m_cfg.maxJntJerk) || !ok(m_cfg.m_maxJntTorque))
    return _QZV_ERROR(QZV_FAULT, "joint velocity, acceleration, jerk and torque limits need {} positive values each "
                      "(have {}, {}, {}, {})", m_dof, m_cfg.maxJntVel.size(), m_cfg.maxJntAcc.size(),
                      m_cfg.maxJntJerk.size(), m_cfg.m_maxJntTorque.size());
  return QZV_OK;
}

// The stages run in a fixed order, each reading the list the one before it filled. Cusps must be
// marked before cutting, because the cut depends on the end point type of each piece.
QzvSt QzvTrajectoryOptimizer::start() {
  if (!m_dyn || m_N0.size() == 0) return _QZV_ERROR(QZV_FAULT, "trajectory optimizer is not initialized");
  (void)reset();  // only clears state; it cannot fail
  QzvSt st = checkLimits();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = parseCurves(m_cfg.sourceFile)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = checkCurves()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = cutZeroCurves()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = smoothCurves()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = splitCurves()) != QZV_OK) return _QZV_ERROR(st);
  return run();
}

QzvSt QzvTrajectoryOptimizer::parseCurves(const std::string& file) {
  m_qParsed.clear();
  if (m_startPos.size() != m_dof)
    return _QZV_ERROR(QZV_FAULT, "start position of {} joints for {} joints", m_startPos.size(), m_dof);
  std::string text, why;
  if (filesystem::_ReadNamedFile(file, filesystem::k_maxReadFileBytes, &text, &why) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "cannot open curve file {}: {}", file, why);
  }
  std::istringstream in(text);
  std::vector<CurvePiece> curves;
  // A line holds just the end point of a move, so prev carries the end of one piece over as the
  // start of the next and the path has no gaps.
  Eigen::VectorXd prev = m_startPos, q(m_dof);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::istringstream ss(line);
    std::string word, zone;
    double unused1 = 0.0, unused2 = 0.0;
    ss >> word;
    for (int j = 0; j < m_dof; ++j) ss >> q[j];
    ss >> unused1 >> unused2 >> zone;
    // Once a number cannot be read, the later extractions fail too and zone stays empty, so a
    // short line and a misspelt number both end up here.
    if (!ss && zone.empty())
      return _QZV_ERROR(QZV_FAULT, "curve file {} line {}: expected a word, {} joint positions, two numbers and a "
                        "zone level", file, lineNo, m_dof);
    const auto it = ZoneLevelName.find(zone);
    if (it == ZoneLevelName.end()) return _QZV_ERROR(QZV_FAULT, "invalid zone level:{}", zone);
    if (!q.allFinite()) return _QZV_ERROR(QZV_FAULT, "curve file {} line {}: joint position not finite", file, lineNo);
    // Written so that NaN fails as well.
    if (!(q.cwiseAbs().maxCoeff() <= k_maxCurveJointDeg))
      return _QZV_ERROR(QZV_FAULT, "curve file {} line {}: joint position beyond +-{} degrees", file, lineNo,
                        k_maxCurveJointDeg);
    if (curves.size() >= static_cast<std::size_t>(k_maxCurveFilePieces))
      return _QZV_ERROR(QZV_FAULT, "curve file {} holds more than {} curves", file, k_maxCurveFilePieces);
    CurvePiece c;
    c.m_curveType = k_curveLinearJoint;
    c.m_endPtType = k_endPtNone;
    c.m_startPt = prev;
    c.m_endPt = q * (M_PI / 180.0);
    c.m_zoneLevel = it->second;
    prev = c.m_endPt;
    curves.push_back(std::move(c));
  }
  if (curves.empty()) return _QZV_ERROR(QZV_FAULT, "curve file {} holds no curve", file);
  const std::size_t n = curves.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (n == 1) {
      curves[i].m_endPtType = k_endPtBoth;
      break;
    }
    // A zone level describes the corner at the end of its piece, so the start of a piece depends
    // on the level of its predecessor. Example: of three pieces with only the middle one at ZFine,
    // the first gets k_endPtStart, the second k_endPtEnd and the third k_endPtBoth.
    const bool startRest = i == 0 || curves[i - 1].m_zoneLevel == ZoneLevel::ZFine;
    const bool endRest = i + 1 == n || curves[i].m_zoneLevel == ZoneLevel::ZFine;
    curves[i].m_endPtType = startRest ? (endRest ? k_endPtBoth : k_endPtStart) : (endRest ? k_endPtEnd : k_endPtNone);
  }
  m_qParsed = std::move(curves);
  return QZV_OK;
}

// Forces a stop at each corner that _IsCusp() reports, by adding a rest at the end of one piece
// and at the start of the next. Rest marks already present are kept: a piece that starts from rest
// becomes k_endPtBoth, not k_endPtEnd.
QzvSt QzvTrajectoryOptimizer::checkCurves() {
  for (std::size_t i = 0; i + 1 < m_qParsed.size(); ++i) {
    if (!_IsCusp(m_qParsed[i], m_qParsed[i + 1], m_cfg.cuspThreshold)) continue;
    _QZV_INFO("cusp:{}", i);
    EndPointType& a = m_qParsed[i].m_endPtType;
    EndPointType& b = m_qParsed[i + 1].m_endPtType;
    if (a == k_endPtNone) a = k_endPtEnd;
    else if (a == k_endPtStart) a = k_endPtBoth;
    if (b == k_endPtNone) b = k_endPtStart;
    else if (b == k_endPtEnd) b = k_endPtBoth;
  }
  return QZV_OK;
}

// Separates the parts that start from or run into a standstill from the rest of the path, because
// they follow a constant-jerk law instead of the linear program.
QzvSt QzvTrajectoryOptimizer::cutZeroCurves() {
  m_qCut.clear();
  for (const CurvePiece& curve : m_qParsed) {
    _QZV_INFO("curve.m_endPtType:{}", curve.m_endPtType);
    CurvePiece a, b, c, d;
    QzvSt st = QZV_OK;
    switch (curve.m_endPtType) {
      case k_endPtStart:
        st = _CutCurveStart(curve, m_cfg, &a, &b);
        if (st != QZV_OK) return _QZV_ERROR(st);
        m_qCut.push_back(std::move(a));
        m_qCut.push_back(std::move(b));
        break;
      case k_endPtEnd:
        st = _CutCurveEnd(curve, m_cfg, &a, &b);
        if (st != QZV_OK) return _QZV_ERROR(st);
        m_qCut.push_back(std::move(a));
        m_qCut.push_back(std::move(b));
        break;
      case k_endPtBoth:
        st = _CutCurveStart(curve, m_cfg, &a, &b);
        if (st != QZV_OK) return _QZV_ERROR(st);
        // The second cut works on b, what the first cut left over, so the curve ends up as a, c
        // and d in path order.
        st = _CutCurveEnd(b, m_cfg, &c, &d);
        if (st != QZV_OK) return _QZV_ERROR(st);
        m_qCut.push_back(std::move(a));
        m_qCut.push_back(std::move(c));
        m_qCut.push_back(std::move(d));
        break;
      case k_endPtNone:
        m_qCut.push_back(curve);
        break;
      default:
        return _QZV_ERROR(QZV_FAULT, "invalid endpoint type:{}", curve.m_endPtType);
    }
  }
  _QZV_INFO("m_qCut size:{}", m_qCut.size());
  return QZV_OK;
}

QzvSt QzvTrajectoryOptimizer::smoothCurves() {
  m_qSmooth.clear();
  // Fewer than four pieces can only come from a single curve, which has no corner: two curves are
  // each cut at least once and give four or more.
  if (m_qCut.size() < 4) {
    m_qSmooth = m_qCut;
  } else {
    CurvePiece a = m_qCut.front();
    for (std::size_t i = 1; i < m_qCut.size(); ++i) {
      CurvePiece& b = m_qCut[i];
      // No blend where the path stops at the corner or where a neighbour follows the constant-jerk
      // law; a is passed on unchanged and b becomes the next candidate.
      if (a.m_zoneLevel == ZoneLevel::ZFine || a.m_constJerk || b.m_constJerk) {
        m_qSmooth.push_back(std::move(a));
        a = b;
        continue;
      }
      CurvePiece first, head, tail, second;
      const QzvSt st = _CreateBlendCurve(a, b, m_dyn.get(), a.m_zoneLevel, &first, &head, &tail, &second);
      if (st != QZV_OK) return _QZV_ERROR(st, "corner blend after piece {} failed", i - 1);
      m_qSmooth.push_back(std::move(first));
      m_qSmooth.push_back(std::move(head));
      m_qSmooth.push_back(std::move(tail));
      // The remainder of b is still open at its far end, so it is held back and takes part in the
      // next corner before it is stored.
      a = std::move(second);
    }
    m_qSmooth.push_back(std::move(a));
  }
  _QZV_INFO("m_qSmooth size:{}", m_qSmooth.size());
  return QZV_OK;
}

QzvSt QzvTrajectoryOptimizer::splitCurves() {
  m_qSplit.clear();
  for (const CurvePiece& curve : m_qSmooth) {
    // Constant-jerk pieces stay whole, because computeBoundaryConditions() relies on their law
    // running over the full parameter range from 0 to 1.
    if (curve.m_constJerk) {
      m_qSplit.push_back(curve);
      continue;
    }
    // Blends at both ends of a short piece may meet at its middle and leave
    // nothing of it; such a piece does not move and is left out.
    double len = 0.0;
    QzvSt st = curve.computeLen(0.0, 1.0, &len);
    if (st != QZV_OK) return _QZV_ERROR(st);
    if (len < 1e-9 && curve.m_curveType == k_curveLinearJoint && curve.m_a < 1.0) {
      _QZV_INFO("piece {} of m_qSmooth has no length left, skipped", &curve - m_qSmooth.data());
      continue;
    }
    st = _SplitCurve(curve, m_cfg.lengthThreshold, &m_qSplit);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  _QZV_INFO("m_qSplit size:{}", m_qSplit.size());
  return QZV_OK;
}

QzvSt QzvTrajectoryOptimizer::run() {
  if (m_qSplit.empty()) return _QZV_ERROR(QZV_FAULT, "no curve to optimize");
  while (!m_finished) {
    CurvePiece out;
    bool optimized = false;
    const QzvSt st = runOptimization(&out, &optimized);
    if (st != QZV_OK) return _QZV_ERROR(st, "optimization stopped at piece {}", m_emitIdx);
    if (optimized) m_qOptimized.push_back(std::move(out));
  }
  _QZV_INFO("m_qOptimized size:{}", m_qOptimized.size());
  return QZV_OK;
}

// Hands out one piece per call and moves the window along by one. Example for Start, None, None,
// End with a horizon above two: the first call emits the rest piece, the second solves both middle
// pieces and emits the first, the third emits the second from the stored solution, the fourth
// emits the end piece and sets m_finished.
QzvSt QzvTrajectoryOptimizer::runOptimization(CurvePiece* optCurve, bool* optimized) {
  if (!optCurve || !optimized) return _QZV_ERROR(QZV_FAULT, "optCurve or optimized pointer is null");
  std::vector<CurvePiece>& P = m_qSplit;
  const int K = static_cast<int>(P.size());
  if (K == 0) return _QZV_ERROR(QZV_FAULT, "no curve to optimize");
  // The indices advance at the start of the next call, so during a call, and in the error message
  // of run(), m_emitIdx still names the current piece.
  if (m_started) {
    ++m_emitIdx;
    ++m_windowStartIdx;
  }
  *optimized = false;
  _QZV_INFO("Optimization progress: {}/{}", m_windowStartIdx + 1, K);
  const int e = m_emitIdx, w = m_windowStartIdx;
  if (e >= K - 1) {
    m_finished = true;
    *optCurve = P.back();
    *optimized = true;
    return QZV_OK;
  }
  if (m_windowReachesEnd) {
    const Eigen::Index cols = m_solution.cols();
    // The window already reached the stop, so its remaining columns stay valid and are used up
    // without solving again. eval() makes a copy first, since source and target columns overlap.
    if (cols > 1) m_solution.leftCols(cols - 1) = m_solution.rightCols(cols - 1).eval();
    *optCurve = P[e];
    optCurve->m_coeffs = m_solution.col(0);
    *optimized = true;
    // Handing out the stopping piece ends this stretch; the next piece needs a window of its own.
    if (optCurve->m_endPtType == k_endPtEnd) m_windowReachesEnd = false;
    return QZV_OK;
  }
  if (P[w].m_endPtType == k_endPtStart) {
    // The state at the end of the rest piece becomes the start state of the first window after it.
    QzvSt st = computeBoundaryConditions(P[w], 1.0, &m_startVel, &m_startAcc);
    if (st != QZV_OK) return _QZV_ERROR(st);
    *optCurve = P[w];
    *optimized = true;
    m_started = true;
    // Allows solveWindowWithRetries() to soften this rest piece if the first window has no
    // solution.
    m_startFromRest = true;
    return QZV_OK;
  }
  // Zero stays in force when the horizon ends before a stopping piece. The window is then solved
  // as if it had to halt at its end, so the piece emitted from it can still be followed by a stop.
  m_endVel.setZero(m_dof);
  m_endAcc.setZero(m_dof);
  std::vector<CurvePiece> window;
  for (int i = w; i < K && static_cast<int>(window.size()) < m_cfg.horizonSize; ++i) {
    if (P[i].m_endPtType == k_endPtNone) {
      window.push_back(P[i]);
    } else if (P[i].m_endPtType == k_endPtEnd) {
      QzvSt st = computeBoundaryConditions(P[i], 1.0, &m_endVel, &m_endAcc);
      if (st != QZV_OK) return _QZV_ERROR(st);
      m_windowReachesEnd = true;
      break;
    } else {
      return _QZV_ERROR(QZV_FAULT, "invalid endpoint type:{}", P[i].m_endPtType);
    }
  }
  QzvSt st = solveWindowWithRetries(window);
  if (st != QZV_OK) return _QZV_ERROR(st);
  *optCurve = P[e];
  // Only the first column is used; the later pieces are solved again by the next window unless
  // this one reached the stop.
  optCurve->m_coeffs = m_solution.col(0);
  *optimized = true;
  if (optCurve->m_endPtType == k_endPtEnd) m_windowReachesEnd = false;
  return QZV_OK;
}

// param and finished are required, the four output vectors may be null. Once the pieces are used
// up only param and finished are written, so the caller's vectors keep their previous contents.
QzvSt QzvTrajectoryOptimizer::step(double* param, bool* finished, Eigen::VectorXd* q, Eigen::VectorXd* dq,
                                   Eigen::VectorXd* ddq, Eigen::VectorXd* dddq) {
  if (!param || !finished) return _QZV_ERROR(QZV_FAULT, "param or finished pointer is null");
  const int count = static_cast<int>(m_qOptimized.size());
  if (m_sampleIdx >= count) {
    *param = 1.0;
    *finished = true;
    return QZV_OK;
  }
  QzvSt st = m_qOptimized[m_sampleIdx].reSample(m_bsplineParams, &m_sample);
  if (st != QZV_OK) return _QZV_ERROR(st, "sampling piece {} failed", m_sampleIdx);
  if (m_sample.finished) {
    ++m_sampleIdx;
    if (m_sampleIdx >= count) {
      *param = 1.0;
      *finished = true;
      return QZV_OK;
    }
    // The same m_sample goes into the next piece, so the state left by the finished piece carries
    // across the joint. The flag and the time step are then set back for the following call.
    st = m_qOptimized[m_sampleIdx].reSample(m_bsplineParams, &m_sample);
    if (st != QZV_OK) return _QZV_ERROR(st, "sampling piece {} failed", m_sampleIdx);
    m_sample.finished = false;
    m_sample.timeStep = 0.001;
  }
  *param = m_sample.param;
  *finished = false;
  st = m_qOptimized[m_sampleIdx].evaluatePVAJ(m_sample.param, m_bsplineParams, &m_lastQ, &m_lastDq, &m_lastDdq,
                                              &m_lastDddq);
  if (st != QZV_OK) return _QZV_ERROR(st, "sampling piece {} failed", m_sampleIdx);
  if (q) *q = m_lastQ;
  if (dq) *dq = m_lastDq;
  if (ddq) *ddq = m_lastDdq;
  if (dddq) *dddq = m_lastDddq;
  return QZV_OK;
}

QzvSt _CreateArmTrajectoryOptimizer(const QzvRobotData& robotData, std::unique_ptr<QzvTrajectoryOptimizer>* slot) {
  if (!slot) return _QZV_ERROR(QZV_FAULT, "optimizer slot is null");
  *slot = std::make_unique<QzvTrajectoryOptimizer>();
  // The slot is filled before init(), so after a failure it still owns an object; start() on it
  // reports that it is not initialized.
  const QzvSt st = (*slot)->init(robotData);
  if (st != QZV_OK) return _QzvErrorHandler(st, "lib/QzvControl/Src/ArmControllerBase", "init", __LINE__, st);
  return QZV_OK;
}

}  // namespace qzv
