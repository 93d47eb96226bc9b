#pragma once
// Taught-path matching: locates a short planar path (the template) inside a
// longer taught planar path and the rigid planar motion that carries the
// matching piece of the taught path onto the template (q = R p + t).
// Both paths are resampled at a fixed arc-length step d (only x and y are
// used), smoothed and differentiated with Gaussian kernels of m_sigma samples
// (length n = 2 round((10 sigma + 1) / 2) - 1: 5, 11, 21 for sigma 0.5, 1, 2),
// turned into signed curvature profiles; the template's profile slides along
// the taught one with a normalised cross-correlation, and at the best shift
// the point sets are aligned by a least-squares rotation (always proper, also
// for a mirrored template) and translation.
//
// Preconditions, refused with a report (nothing aborts): each path holds at
// least two poses and resamples to 3 to k_maxSamples points; d > 0; 0 < sigma
// <= k_maxSigma; the taught path resamples to more points than the template.
// A window (or a template) of constant curvature has no correlation: its
// coefficient is 0. A window counts as constant when its curvature variance
// is within the rounding of the running sums, below k_flatWindowRel times
// the taught path's whole curvature energy.
//
// Cost: the smoothing costs N n per path, refused beyond k_maxFilterWork; the
// correlation is computed through a fast Fourier transform in (K + M) log(K + M)
// (K taught and M template samples) and gives the values of the direct sum of
// S M products (CalcCrossCorrelationDirect) to within 1e-9. Every loop asks the
// cancel predicate (m_trajProcessor.m_cancelled) now and then; a cancelled run
// ends with QZV_FAULT and leaves the results unset.
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvStatus.h"

namespace qzv {

struct Trajectory {
  std::vector<QzvFrame> m_traj;
  int m_resampledTrajNum = 0;
  double m_length = 0.0;
  Eigen::Matrix<double, Eigen::Dynamic, 2> m_resampledTraj;
  Eigen::Matrix<double, Eigen::Dynamic, 2> m_smoothedTraj;
  Eigen::Matrix<double, Eigen::Dynamic, 2> m_firstDeriv;
  Eigen::Matrix<double, Eigen::Dynamic, 2> m_secondDeriv;
  Eigen::VectorXd m_curvature;
  bool m_clampedEnds = true;
};

class TrajProcessor {
public:
  static constexpr int k_maxSamples = 1000000;
  static constexpr double k_maxSigma = 1000.0;
  /// Largest samples x kernel length of one path's smoothing (about a second of work).
  static constexpr double k_maxFilterWork = 4.0e8;

  virtual ~TrajProcessor() = default;

  /// Kernel length for a standard deviation of sigma samples.
  static int kernelLength(double sigma);
  [[nodiscard]] QzvSt preAllocateMemory();
  [[nodiscard]] QzvSt resampleTraj(Trajectory& traj) const;
  [[nodiscard]] QzvSt getGaussianKernels();
  [[nodiscard]] QzvSt getGaussianDerivs();
  [[nodiscard]] QzvSt getFirstAndSecondDeriv(Trajectory& traj);
  [[nodiscard]] QzvSt computeCurvature(Trajectory& traj);

  Trajectory m_taughtTraj;
  Trajectory m_templateTraj;
  double m_resampleDist = 0.001;
  double m_sigma = 1.0;
  int m_filterCoeffsNum = 0;
  Eigen::VectorXd m_filterCoeffs;
  Eigen::VectorXd m_filterFirstDerivs;
  Eigen::VectorXd m_filterSecondDerivs;
  /// Asked in the loops of the processing and the matching; true ends the run.
  std::function<bool()> m_cancelled;
  bool cancelled() const { return m_cancelled && m_cancelled(); }

private:
  [[nodiscard]] QzvSt sizeTrajectory(Trajectory& traj, const char* which) const;
};

class TrajMatcher {
public:
  virtual ~TrajMatcher() = default;

  [[nodiscard]] QzvSt setupTrajProcessor();
  [[nodiscard]] QzvSt preComputations();
  /// Variance share below which a taught window counts as of constant curvature.
  static constexpr double k_flatWindowRel = 1e-10;

  [[nodiscard]] QzvSt CalcCrossCorrelation();
  /// The same coefficients by the direct sum over every shift (S M products), for reference.
  [[nodiscard]] QzvSt CalcCrossCorrelationDirect();
  /// Best shift into `offset`; QZV_FAULT and -1 when its coefficient is below `threshold`.
  [[nodiscard]] QzvSt registerTwoTrajs(int& offset, double threshold);
  /// The same choice over the coefficients already computed.
  void getOffset(int& offset, double threshold) const;
  /// Aligns the taught rows offset..offset+M-1 with the template; writes R and t into `frame`.
  [[nodiscard]] virtual QzvSt Find2DTransformation(QzvFrame& frame, int offset);

  /// Diagnostic dumps (fixed notation, six decimals, header "x,y,").
  [[nodiscard]] static QzvSt writeToCSV(const std::string& path, const Eigen::MatrixXd& m);
  [[nodiscard]] static QzvSt writeToCSV(const std::string& path, const std::vector<QzvFrame>& poses);
  [[nodiscard]] QzvSt saveTrajsToFileForDebug() const;
  [[nodiscard]] QzvSt transformTemplateTrajAndSaveToFileForDebug();

  TrajProcessor m_trajProcessor;
  Eigen::VectorXd m_taughtCurvSum;
  Eigen::VectorXd m_taughtCurvSqSum;
  Eigen::VectorXd m_templateZeroMean;
  double m_templateEnergy = 0.0;
  Eigen::VectorXd m_correlation;
  Eigen::Matrix<double, Eigen::Dynamic, 2> m_centredTemplate;
  Eigen::Matrix<double, Eigen::Dynamic, 2> m_centredTaught;
  Eigen::Matrix<double, Eigen::Dynamic, 2> m_transformedTaught;
  QzvFrame m_resultPose;

private:
  /// The normalisation D of the window at shift s, 0 for a window or template of constant curvature.
  double windowDenominator(Eigen::Index s, Eigen::Index M, double flatBelow) const;
  [[nodiscard]] QzvSt checkPrepared() const;
};

}  // namespace qzv
