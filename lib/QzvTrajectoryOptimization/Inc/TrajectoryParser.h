#pragma once
// Reader of the plain-text trajectory files of the configuration tree: joint
// configurations, timed joint paths, Cartesian poses (x y z qw qx qy qz),
// timed Cartesian paths, ".mj" joint trajectories with <position>,
// <velocity> and <acceleration> sections, and hybrid paths of a pose and a
// force/moment vector per row. One parseFile reads one file of one kind; the
// getters append the parsed lists to the caller's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "QzvFrame.h"
#include "QzvStatus.h"

namespace qzv {

enum FileType : unsigned {
  JOINTCONFIGS = 1,
  JOINTPATH = 2,
  CARTCONFIGS = 3,
  CARTPATH = 4,
  MOVEJOINTSPACE = 5,
  HYBRIDPATH = 6,
};

// Limits of a trajectory file: its size, its data rows and the values of one row.
inline constexpr std::uintmax_t k_maxTrajectoryFileBytes = 256u << 20;
inline constexpr std::size_t k_maxTrajectoryFileRows = 1000000;
inline constexpr std::size_t k_maxTrajectoryRowValues = 256;

class TrajectoryParser {
public:
  TrajectoryParser();
  virtual ~TrajectoryParser() = default;

  QzvSt reset();
  // Reads the file as the given kind. Fails (reported) for a file that cannot
  // be opened or holds no row, for an unknown kind, for rows too short for
  // their kind, for hybrid rows of other than 13 values and for ".mj"
  // sections of different lengths, for a pose whose quaternion is not a unit
  // quaternion (poses are taken normalised), and for a file beyond the limits
  // above. A refused file leaves the lists empty.
  QzvSt parseFile(std::string path, unsigned fileType);

  // Each getter appends the parsed data and returns QZV_OK, or refuses
  // (reported, nothing appended) when the parsed kind or the lengths of the
  // caller's lists do not fit.
  QzvSt getConfigurations(std::vector<Eigen::VectorXd>& goalConfigs) const;
  QzvSt getPath(std::vector<Eigen::VectorXd>& goalConfigs, std::vector<double>& time) const;
  QzvSt getCartConfigs(std::vector<QzvFrame>& goalPoses) const;
  QzvSt getCartPath(std::vector<QzvFrame>& goalPoses, std::vector<double>& time) const;
  QzvSt getMoveJointSpaceParmList(std::vector<Eigen::VectorXd>& positions, std::vector<Eigen::VectorXd>& velocities,
                                  std::vector<Eigen::VectorXd>& accelerations) const;
  QzvSt getHybridPath(std::vector<QzvFrame>& goalPoses, std::vector<Vector6d>& wrenches) const;

  unsigned m_fileType = 0;
  std::vector<Eigen::VectorXd> m_goalJntPos;
  std::vector<Vector6d> m_goalWrench;
  std::vector<Eigen::VectorXd> m_maxJntVel;
  std::vector<Eigen::VectorXd> m_maxJntAccel;
  std::vector<double> m_times;
  std::vector<QzvFrame> m_goalPoses;
  bool m_inPositionSection = false;
  bool m_inVelocitySection = false;
  bool m_inAccelerationSection = false;

private:
  QzvSt parseRows(const std::string& path, unsigned fileType);
};

}  // namespace qzv
