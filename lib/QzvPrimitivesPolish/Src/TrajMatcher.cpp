#include "TrajMatcher.h"
#include "QzvFileSystem.h"

#include <cmath>
#include <complex>
#include <sstream>

#include <Eigen/SVD>

namespace qzv {

int TrajProcessor::kernelLength(double sigma) {
  return 2 * static_cast<int>(std::round((10.0 * sigma + 1.0) * 0.5)) - 1;
}

QzvSt TrajProcessor::sizeTrajectory(Trajectory& traj, const char* which) const {
  if (traj.m_traj.size() < 2) return _QZV_ERROR(QZV_FAULT, "the {} path holds {} poses, at least 2 needed", which,
                                                traj.m_traj.size());
  double length = 0.0;
  for (std::size_t i = 1; i < traj.m_traj.size(); ++i)
    length += (traj.m_traj[i].m_pos.head<2>() - traj.m_traj[i - 1].m_pos.head<2>()).norm();
  if (!std::isfinite(length)) return _QZV_ERROR(QZV_FAULT, "the {} path holds a position that is not finite", which);
  const double samples = std::floor(length / m_resampleDist) + 1.0;
  if (samples < 3.0 || samples > k_maxSamples)
    return _QZV_ERROR(QZV_FAULT, "the {} path of {} m resamples to {} points at {} m, 3 to {} allowed", which, length,
                      samples, m_resampleDist, k_maxSamples);
  const int n = static_cast<int>(samples);
  traj.m_length = length;
  traj.m_resampledTrajNum = n;
  traj.m_resampledTraj.setZero(n, 2);
  traj.m_smoothedTraj.setZero(n, 2);
  traj.m_firstDeriv.setZero(n, 2);
  traj.m_secondDeriv.setZero(n, 2);
  traj.m_curvature.setZero(n);
  traj.m_clampedEnds = true;
  return QZV_OK;
}

QzvSt TrajProcessor::preAllocateMemory() {
  if (!(m_resampleDist > 0.0) || !std::isfinite(m_resampleDist))
    return _QZV_ERROR(QZV_FAULT, "resample distance {} must be positive", m_resampleDist);
  if (!(m_sigma > 0.0) || !(m_sigma <= k_maxSigma))
    return _QZV_ERROR(QZV_FAULT, "gaussian sigma {} must lie in (0, {}]", m_sigma, k_maxSigma);
  QzvSt st = sizeTrajectory(m_taughtTraj, "taught");
  if (st == QZV_OK) st = sizeTrajectory(m_templateTraj, "template");
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_filterCoeffsNum = kernelLength(m_sigma);
  for (const Trajectory* t : {&m_taughtTraj, &m_templateTraj}) {
    const double work = static_cast<double>(t->m_resampledTrajNum) * m_filterCoeffsNum;
    if (work > k_maxFilterWork)
      return _QZV_ERROR(QZV_FAULT, "smoothing {} points with a kernel of {} taps exceeds the limit of {} products",
                        t->m_resampledTrajNum, m_filterCoeffsNum, k_maxFilterWork);
  }
  m_filterCoeffs.setZero(m_filterCoeffsNum);
  m_filterFirstDerivs.setZero(m_filterCoeffsNum);
  m_filterSecondDerivs.setZero(m_filterCoeffsNum);
  return QZV_OK;
}

QzvSt TrajProcessor::resampleTraj(Trajectory& traj) const {
  const int N = traj.m_resampledTrajNum;
  if (N < 1 || traj.m_resampledTraj.rows() != N || traj.m_traj.empty())
    return _QZV_ERROR(QZV_FAULT, "the path is not sized for resampling");
  const double d = m_resampleDist;
  int row = 0;
  traj.m_resampledTraj.row(row++) = traj.m_traj.front().m_pos.head<2>().transpose();
  double f = 0.0;
  for (std::size_t i = 1; i < traj.m_traj.size() && row < N; ++i) {
    const Eigen::Vector2d a = traj.m_traj[i - 1].m_pos.head<2>();
    const Eigen::Vector2d b = traj.m_traj[i].m_pos.head<2>();
    const double h = (b - a).norm();
    f += h;
    if (f < d) continue;
    const Eigen::Vector2d u = h > 0.0 ? Eigen::Vector2d((b - a) / h) : Eigen::Vector2d(b - a);
    const double c = d - (f - h);
    Eigen::Vector2d p = a + c * u;
    traj.m_resampledTraj.row(row++) = p.transpose();
    f = h - c;
    while (f >= d && row < N) {
      p += d * u;
      traj.m_resampledTraj.row(row++) = p.transpose();
      f -= d;
    }
  }
  // When the length is within rounding of a whole number of steps the walk can
  // stop one sample short: that sample is the path's end.
  while (row < N) traj.m_resampledTraj.row(row++) = traj.m_traj.back().m_pos.head<2>().transpose();
  return QZV_OK;
}

QzvSt TrajProcessor::getGaussianKernels() {
  const int n = m_filterCoeffsNum;
  if (n < 1 || n % 2 == 0 || m_filterCoeffs.size() != n)
    return _QZV_ERROR(QZV_FAULT, "kernel length {} must be odd and sized", n);
  const double r = (n - 1) / 2;
  double sum = 0.0;
  for (int k = 0; k < n; ++k) {
    const double t = k - r;
    m_filterCoeffs[k] = std::exp(-t * t / (2.0 * m_sigma * m_sigma));
    sum += m_filterCoeffs[k];
  }
  m_filterCoeffs /= sum;
  return QZV_OK;
}

QzvSt TrajProcessor::getGaussianDerivs() {
  QzvSt st = getGaussianKernels();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const int n = m_filterCoeffsNum;
  const double r = (n - 1) / 2;
  const double s2 = m_sigma * m_sigma;
  for (int k = 0; k < n; ++k) {
    const double t = k - r;
    m_filterFirstDerivs[k] = -t / s2 * m_filterCoeffs[k];
    m_filterSecondDerivs[k] = (t * t - s2) / (s2 * s2) * m_filterCoeffs[k];
  }
  return QZV_OK;
}

QzvSt TrajProcessor::getFirstAndSecondDeriv(Trajectory& traj) {
  QzvSt st = getGaussianDerivs();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const int N = traj.m_resampledTrajNum;
  if (traj.m_smoothedTraj.rows() != N || traj.m_firstDeriv.rows() != N || traj.m_secondDeriv.rows() != N)
    return _QZV_ERROR(QZV_FAULT, "the path's derivative matrices are not sized");
  const int n = m_filterCoeffsNum;
  const int r = (n - 1) / 2;
  for (int i = 0; i < N; ++i) {
    if ((i & 4095) == 0 && cancelled()) return _QZV_ERROR(QZV_FAULT, "the path processing was cancelled");
    Eigen::RowVector2d s = Eigen::RowVector2d::Zero(), d1 = s, d2 = s;
    for (int k = 0; k < n; ++k) {
      int j = i + r - k;
      if (traj.m_clampedEnds) {
        j = j < 0 ? 0 : (j >= N ? N - 1 : j);
      } else {
        j = ((j % N) + N) % N;
      }
      const Eigen::RowVector2d p = traj.m_resampledTraj.row(j);
      s += m_filterCoeffs[k] * p;
      d1 += m_filterFirstDerivs[k] * p;
      d2 += m_filterSecondDerivs[k] * p;
    }
    traj.m_smoothedTraj.row(i) = s;
    traj.m_firstDeriv.row(i) = d1;
    traj.m_secondDeriv.row(i) = d2;
  }
  return QZV_OK;
}

QzvSt TrajProcessor::computeCurvature(Trajectory& traj) {
  QzvSt st = getFirstAndSecondDeriv(traj);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const int N = traj.m_resampledTrajNum;
  if (N < 3 || traj.m_curvature.size() != N) return _QZV_ERROR(QZV_FAULT, "curvature needs at least 3 samples");
  for (int i = 0; i < N; ++i) {
    const double x1 = traj.m_firstDeriv(i, 0), y1 = traj.m_firstDeriv(i, 1);
    const double x2 = traj.m_secondDeriv(i, 0), y2 = traj.m_secondDeriv(i, 1);
    const double speed2 = x1 * x1 + y1 * y1;
    traj.m_curvature[i] = speed2 > 0.0 ? (x1 * y2 - y1 * x2) / std::pow(speed2, 1.5) : 0.0;
  }
  traj.m_curvature[0] = traj.m_curvature[1] = traj.m_curvature[2];
  traj.m_curvature[N - 1] = traj.m_curvature[N - 2] = traj.m_curvature[N - 3];
  return QZV_OK;
}

QzvSt TrajMatcher::setupTrajProcessor() {
  TrajProcessor& p = m_trajProcessor;
  QzvSt st = p.preAllocateMemory();
  if (st == QZV_OK) st = p.resampleTraj(p.m_taughtTraj);
  if (st == QZV_OK) st = p.computeCurvature(p.m_taughtTraj);
  if (st == QZV_OK) st = p.resampleTraj(p.m_templateTraj);
  if (st == QZV_OK) st = p.computeCurvature(p.m_templateTraj);
  if (st == QZV_OK) st = preComputations();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt TrajMatcher::preComputations() {
  const Eigen::VectorXd& kt = m_trajProcessor.m_taughtTraj.m_curvature;
  const Eigen::VectorXd& km = m_trajProcessor.m_templateTraj.m_curvature;
  const Eigen::Index K = kt.size(), M = km.size();
  if (!(K > M) || M < 1)
    return _QZV_ERROR(QZV_FAULT,
                      "m_trajProcessor.m_taughtTraj.m_curvature.size() > "
                      "m_trajProcessor.m_templateTraj.m_curvature.size() does not hold ({} and {})",
                      K, M);
  m_correlation.setZero(K - M + 1);
  m_taughtCurvSum.resize(K);
  m_taughtCurvSqSum.resize(K);
  double c1 = 0.0, c2 = 0.0;
  for (Eigen::Index i = 0; i < K; ++i) {
    c1 += kt[i];
    c2 += kt[i] * kt[i];
    m_taughtCurvSum[i] = c1;
    m_taughtCurvSqSum[i] = c2;
  }
  const double mean = km.mean();
  m_templateZeroMean = km.array() - mean;
  m_templateEnergy = m_templateZeroMean.squaredNorm();
  m_centredTemplate.setZero(M, 2);
  m_centredTaught.setZero(M, 2);
  return QZV_OK;
}

QzvSt TrajMatcher::checkPrepared() const {
  const Eigen::VectorXd& kt = m_trajProcessor.m_taughtTraj.m_curvature;
  const Eigen::Index M = m_templateZeroMean.size();
  const Eigen::Index S = m_correlation.size();
  if (M < 1 || S < 1 || kt.size() != S + M - 1 || m_taughtCurvSum.size() != kt.size() ||
      m_taughtCurvSqSum.size() != kt.size())
    return _QZV_ERROR(QZV_FAULT, "the matcher is not prepared");
  return QZV_OK;
}

double TrajMatcher::windowDenominator(Eigen::Index s, Eigen::Index M, double flatBelow) const {
  const double a = m_taughtCurvSum[s + M - 1] - (s > 0 ? m_taughtCurvSum[s - 1] : 0.0);
  const double b = m_taughtCurvSqSum[s + M - 1] - (s > 0 ? m_taughtCurvSqSum[s - 1] : 0.0);
  const double windowVar = b - a * a / static_cast<double>(M);
  const double var = windowVar * m_templateEnergy;
  // A window or template of constant curvature correlates with nothing; so does
  // a window whose variance is within the rounding of the running sums.
  if (!(var > 1e-300) || !(windowVar > flatBelow)) return 0.0;
  return std::sqrt(var);
}

QzvSt TrajMatcher::CalcCrossCorrelationDirect() {
  QzvSt st = checkPrepared();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::VectorXd& kt = m_trajProcessor.m_taughtTraj.m_curvature;
  const Eigen::Index M = m_templateZeroMean.size();
  const Eigen::Index S = m_correlation.size();
  const double flatBelow = k_flatWindowRel * m_taughtCurvSqSum[kt.size() - 1];
  for (Eigen::Index s = 0; s < S; ++s) {
    if ((s & 1023) == 0 && m_trajProcessor.cancelled()) {
      m_correlation.setZero();
      return _QZV_ERROR(QZV_FAULT, "the taught-path matching was cancelled");
    }
    const double d = windowDenominator(s, M, flatBelow);
    m_correlation[s] = d > 0.0 ? kt.segment(s, M).dot(m_templateZeroMean) / d : 0.0;
  }
  return QZV_OK;
}

namespace {

using Complex = std::complex<double>;

// In-place radix-2 transform of a power-of-two length: forward with the roots
// exp(-2 pi i k / L), inverse (unscaled) with their conjugates. False when
// cancelled (checked once per stage).
bool fft(std::vector<Complex>& a, const std::vector<Complex>& roots, bool inverse,
         const std::function<bool()>& cancelled) {
  const std::size_t L = a.size();
  for (std::size_t i = 1, j = 0; i < L; ++i) {
    std::size_t bit = L >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= L; len <<= 1) {
    if (cancelled && cancelled()) return false;
    const std::size_t half = len / 2, step = L / len;
    for (std::size_t i = 0; i < L; i += len) {
      for (std::size_t j = 0; j < half; ++j) {
        const Complex w = inverse ? std::conj(roots[j * step]) : roots[j * step];
        const Complex u = a[i + j], v = a[i + j + half] * w;
        a[i + j] = u + v;
        a[i + j + half] = u - v;
      }
    }
  }
  return true;
}

}  // namespace

QzvSt TrajMatcher::CalcCrossCorrelation() {
  QzvSt st = checkPrepared();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::VectorXd& kt = m_trajProcessor.m_taughtTraj.m_curvature;
  const Eigen::Index M = m_templateZeroMean.size();
  const Eigen::Index S = m_correlation.size();
  const Eigen::Index K = kt.size();
  // Circular convolution of the taught curvature with the reversed template over
  // L >= K points: its entries M-1 .. K-1 are the window sums, free of wrap-around.
  std::size_t L = 1;
  while (L < static_cast<std::size_t>(K)) L <<= 1;
  const double fftWork = 4.0 * static_cast<double>(L) * std::log2(static_cast<double>(L) + 1.0);
  if (static_cast<double>(S) * static_cast<double>(M) <= fftWork) {
    st = CalcCrossCorrelationDirect();
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  // Both real sequences in one complex transform: z = taught + i reversed template.
  std::vector<Complex> z(L, Complex(0.0, 0.0)), roots(L / 2);
  const double twoPi = 6.283185307179586476925286766559;
  for (std::size_t k = 0; k < L / 2; ++k) roots[k] = std::polar(1.0, -twoPi * static_cast<double>(k) / static_cast<double>(L));
  for (Eigen::Index n = 0; n < K; ++n) z[static_cast<std::size_t>(n)].real(kt[n]);
  for (Eigen::Index n = 0; n < M; ++n) z[static_cast<std::size_t>(n)].imag(m_templateZeroMean[M - 1 - n]);
  const auto cancelledRun = [this]() {
    m_correlation.setZero();
    return _QZV_ERROR(QZV_FAULT, "the taught-path matching was cancelled");
  };
  if (!fft(z, roots, false, m_trajProcessor.m_cancelled)) return cancelledRun();
  // Spectra of the two parts and their product, in place.
  std::vector<Complex> p(L);
  for (std::size_t k = 0; k < L; ++k) {
    const Complex zk = z[k], zc = std::conj(z[(L - k) & (L - 1)]);
    const Complex x = 0.5 * (zk + zc);
    const Complex y = Complex(0.0, -0.5) * (zk - zc);
    p[k] = x * y;
  }
  if (!fft(p, roots, true, m_trajProcessor.m_cancelled)) return cancelledRun();
  const double scale = 1.0 / static_cast<double>(L);
  const double flatBelow = k_flatWindowRel * m_taughtCurvSqSum[K - 1];
  for (Eigen::Index s = 0; s < S; ++s) {
    const double d = windowDenominator(s, M, flatBelow);
    m_correlation[s] = d > 0.0 ? p[static_cast<std::size_t>(s + M - 1)].real() * scale / d : 0.0;
  }
  return QZV_OK;
}

void TrajMatcher::getOffset(int& offset, double threshold) const {
  offset = -1;
  if (m_correlation.size() < 1) return;
  Eigen::Index best = 0;
  for (Eigen::Index s = 1; s < m_correlation.size(); ++s) {
    if (m_correlation[s] > m_correlation[best]) best = s;
  }
  if (!(threshold > m_correlation[best])) offset = static_cast<int>(best);
}

QzvSt TrajMatcher::registerTwoTrajs(int& offset, double threshold) {
  offset = -1;
  QzvSt st = CalcCrossCorrelation();
  if (st != QZV_OK) return _QZV_ERROR(st);
  getOffset(offset, threshold);
  if (offset < 0) return _QZV_ERROR(QZV_FAULT, "no match: the best correlation is below the threshold {}", threshold);
  return QZV_OK;
}

QzvSt TrajMatcher::Find2DTransformation(QzvFrame& frame, int offset) {
  const auto& P0 = m_trajProcessor.m_taughtTraj.m_resampledTraj;
  const auto& Q = m_trajProcessor.m_templateTraj.m_resampledTraj;
  const Eigen::Index M = Q.rows();
  if (M < 1 || offset < 0 || offset + M > P0.rows())
    return _QZV_ERROR(QZV_FAULT, "offset {} leaves no taught segment of {} points", offset, M);
  const Eigen::RowVector2d cP = P0.middleRows(offset, M).colwise().mean();
  const Eigen::RowVector2d cQ = Q.colwise().mean();
  m_centredTaught = P0.middleRows(offset, M).rowwise() - cP;
  m_centredTemplate = Q.rowwise() - cQ;
  const Eigen::Matrix2d H = m_centredTaught.transpose() * m_centredTemplate;
  const Eigen::JacobiSVD<Eigen::Matrix2d> svd(H, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix2d U = svd.matrixU(), V = svd.matrixV();
  const double det = (U * V.transpose()).determinant();
  const double d = det > 0.0 ? 1.0 : (det < 0.0 ? -1.0 : 0.0);
  const Eigen::Matrix2d R = V * Eigen::Vector2d(1.0, d).asDiagonal() * U.transpose();
  const Eigen::Vector2d t = cQ.transpose() - R * cP.transpose();
  frame.m_rot.topLeftCorner<2, 2>() = R;
  frame.m_rot(2, 0) = 0.0;
  frame.m_rot(2, 1) = 0.0;
  frame.m_rot(2, 2) = 1.0;
  frame.m_pos.head<2>() = t;
  m_resultPose = frame;
  return QZV_OK;
}

QzvSt TrajMatcher::writeToCSV(const std::string& path, const Eigen::MatrixXd& m) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(6);
  out << "x,y,\n";
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    for (Eigen::Index j = 0; j < m.cols(); ++j) out << m(i, j) << ",";
    out << "\n";
  }
  if (filesystem::_WriteFileAtomic(path, out.str()) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to write [{:s}]", path);
  return QZV_OK;
}

QzvSt TrajMatcher::writeToCSV(const std::string& path, const std::vector<QzvFrame>& poses) {
  Eigen::MatrixXd m(static_cast<Eigen::Index>(poses.size()), 2);
  for (std::size_t i = 0; i < poses.size(); ++i) m.row(static_cast<Eigen::Index>(i)) = poses[i].m_pos.head<2>();
  return writeToCSV(path, m);
}

QzvSt TrajMatcher::saveTrajsToFileForDebug() const {
  const TrajProcessor& p = m_trajProcessor;
  QzvSt st = writeToCSV("taughtTrajOriginal.csv", p.m_taughtTraj.m_traj);
  if (st == QZV_OK) st = writeToCSV("templateTrajOriginal.csv", p.m_templateTraj.m_traj);
  if (st == QZV_OK) st = writeToCSV("taughtTrajResampled.csv", p.m_taughtTraj.m_resampledTraj);
  if (st == QZV_OK) st = writeToCSV("templateTrajResampled.csv", p.m_templateTraj.m_resampledTraj);
  if (st == QZV_OK) st = writeToCSV("taughtTrajFiltered.csv", p.m_taughtTraj.m_smoothedTraj);
  if (st == QZV_OK) st = writeToCSV("templateTrajFiltered.csv", p.m_templateTraj.m_smoothedTraj);
  if (st == QZV_OK) st = writeToCSV("taughtTrajFirstOrderDeriv.csv", p.m_taughtTraj.m_firstDeriv);
  if (st == QZV_OK) st = writeToCSV("templateTrajFirstOrderDeriv.csv", p.m_templateTraj.m_firstDeriv);
  if (st == QZV_OK) st = writeToCSV("taughtTrajSecondOrderDeriv.csv", p.m_taughtTraj.m_secondDeriv);
  if (st == QZV_OK) st = writeToCSV("templateTrajSecondOrderDeriv.csv", p.m_templateTraj.m_secondDeriv);
  if (st == QZV_OK) st = writeToCSV("taughtTrajCurvature.csv", Eigen::MatrixXd(p.m_taughtTraj.m_curvature));
  if (st == QZV_OK) st = writeToCSV("templateTrajCurvature.csv", Eigen::MatrixXd(p.m_templateTraj.m_curvature));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt TrajMatcher::transformTemplateTrajAndSaveToFileForDebug() {
  const auto& poses = m_trajProcessor.m_taughtTraj.m_traj;
  const Eigen::Matrix2d R = m_resultPose.m_rot.topLeftCorner<2, 2>();
  const Eigen::Vector2d t = m_resultPose.m_pos.head<2>();
  m_transformedTaught.resize(static_cast<Eigen::Index>(poses.size()), 2);
  for (std::size_t i = 0; i < poses.size(); ++i)
    m_transformedTaught.row(static_cast<Eigen::Index>(i)) = (R * poses[i].m_pos.head<2>() + t).transpose();
  QzvSt st = writeToCSV("crossCorrelation.csv", Eigen::MatrixXd(m_correlation));
  if (st == QZV_OK) st = writeToCSV("transformedTaughtTraj.csv", Eigen::MatrixXd(m_transformedTaught));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
