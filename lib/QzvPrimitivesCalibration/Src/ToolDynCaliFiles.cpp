#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>
#include <string_view>

#include "QzvDynamicsBase.h"
#include "QzvFileSystem.h"
#include "QzvValueBounds.h"
#include "QzvToolDynCaliTypes.h"

namespace qzv {

std::string toolCaliFileName(const char* name) {
  return std::string(k_toolCaliFilePath) + name + k_toolCaliFileSuffix;
}

QzvSt writeToolCaliResultFile(const std::string& path, const std::array<double, 13>& b) {
  std::ostringstream out;
  // Tensor column by column: Ixx Iyx Izx Ixy Iyy Izy Ixz Iyz Izz.
  out << "m " << b[0] << "\n";
  out << "c " << b[1] << " " << b[2] << " " << b[3] << "\n";
  out << "i " << b[4] << " " << b[8] << " " << b[12] << " " << b[7] << " " << b[10] << " " << b[11] << "\n";
  if (filesystem::_WriteFileAtomic(path, out.str()) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot write the tool identification result file [{:s}]", path);
  return QZV_OK;
}

namespace {

// The last line of a reference file that names the run which wrote it.
constexpr std::string_view k_runLine = "# run ";
constexpr std::size_t k_maxRunIdChars = 64;

bool validRunId(std::string_view id) {
  if (id.empty() || id.size() > k_maxRunIdChars) return false;
  for (const char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                    c == ':' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

QzvSt checkSamples(const std::vector<Eigen::VectorXd>& samples, int dofs) {
  for (std::size_t k = 0; k < samples.size(); ++k) {
    if (samples[k].size() != dofs)
      return _QZV_ERROR(QZV_FAULT, "joint torque sample {} has {} values, the arm {} joints", k, samples[k].size(),
                        dofs);
  }
  return QZV_OK;
}

std::string jointTorqueText(const std::vector<Eigen::VectorXd>& samples, std::string_view runId) {
  std::ostringstream out;
  for (const Eigen::VectorXd& s : samples) {
    for (Eigen::Index j = 0; j < s.size(); ++j) out << s[j] << " ";
    out << "\n";
  }
  if (!runId.empty()) out << k_runLine << runId << "\n";
  return out.str();
}

std::string runText(const std::string& id) { return id.empty() ? std::string("no run named") : "run " + id; }

}  // namespace

QzvSt writeJointTorqueFile(const std::string& path, const std::vector<Eigen::VectorXd>& samples, int dofs) {
  if (checkSamples(samples, dofs) != QZV_OK) return QZV_FAULT;
  if (filesystem::_WriteFileAtomic(path, jointTorqueText(samples, {})) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot write the joint torque file [{:s}]", path);
  return QZV_OK;
}

QzvSt readJointTorqueFile(const std::string& path, int dofs, std::vector<Eigen::VectorXd>* samples,
                          std::string* runId) {
  if (samples == nullptr || dofs <= 0) return _QZV_ERROR(QZV_FAULT, "no joint count to read [{:s}] with", path);
  std::string text;
  if (!filesystem::_FileExists(path) || filesystem::_ReadFile(path, &text) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot open the joint torque file [{:s}]", path);
  // The writer ends every sample with a line feed: a file without one at its end was
  // cut, perhaps inside its last number.
  if (text.empty() || text.back() != '\n')
    return _QZV_ERROR(QZV_FAULT, "the joint torque file [{:s}] is not whole: it does not end with a complete line; "
                      "nothing is read", path);
  // A last line "# run <id>" names the run that wrote the file; the samples come before it.
  std::string id;
  const std::size_t lastLine = text.size() < 2 ? 0 : text.rfind('\n', text.size() - 2) + 1;  // npos + 1 == 0
  if (text.compare(lastLine, k_runLine.size(), k_runLine) == 0) {
    const std::string_view named =
        std::string_view(text).substr(lastLine + k_runLine.size(), text.size() - 1 - lastLine - k_runLine.size());
    if (!validRunId(named))
      return _QZV_ERROR(QZV_FAULT, "the joint torque file [{:s}] ends with [{:s}], not the name of a run; nothing is "
                        "read", path, std::string_view(text).substr(lastLine, 32));
    id.assign(named);
    text.resize(lastLine);
  }
  Eigen::VectorXd rec(dofs);
  std::vector<Eigen::VectorXd> read;
  int filled = 0;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0')
      return _QZV_ERROR(QZV_FAULT, "the joint torque file [{:s}] holds [{:s}] in sample {}, not a number; nothing is "
                        "read", path, std::string_view(word).substr(0, 32), read.size());
    // A torque no joint of the arm can give: the file is refused whole.
    if (!std::isfinite(v) || std::abs(v) > bounds::k_maxJointTorque) {
      return _QZV_ERROR(QZV_FAULT, "the joint torque file [{:s}] holds {} in sample {}, beyond {} N m; nothing is read",
                        path, v, read.size(), bounds::k_maxJointTorque);
    }
    rec[filled++] = v;
    if (filled == dofs) {
      read.push_back(rec);
      filled = 0;
    }
  }
  if (filled != 0 || read.empty())
    return _QZV_ERROR(QZV_FAULT, "the joint torque file [{:s}] is not whole: it holds {} values, not {} whole samples "
                      "of {}; nothing is read", path, read.size() * static_cast<std::size_t>(dofs) + filled,
                      read.empty() ? 1 : read.size() + 1, dofs);
  samples->insert(samples->end(), read.begin(), read.end());
  if (runId != nullptr) *runId = std::move(id);
  return QZV_OK;
}

std::string newReferenceRunId() {
  static std::atomic<std::uint32_t> made{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const std::time_t s = static_cast<std::time_t>(ns / 1000000000LL);
  std::tm utc{};
  ::gmtime_r(&s, &utc);
  std::uint32_t salt = made.fetch_add(1, std::memory_order_relaxed) * 2654435761U;
  try {
    std::random_device rd;
    salt ^= static_cast<std::uint32_t>(rd());
  } catch (...) {
    salt ^= static_cast<std::uint32_t>(::getpid());
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d.%09lldZ-%08x", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ns % 1000000000LL, static_cast<unsigned>(salt));
  return buf;
}

QzvSt writeReferenceTorqueFiles(const std::string& comPath, const std::vector<Eigen::VectorXd>& com,
                                const std::string& inerPath, const std::vector<Eigen::VectorXd>& iner, int dofs,
                                const std::string& runId) {
  if (!validRunId(runId)) return _QZV_ERROR(QZV_FAULT, "[{:s}] is not the name of a run", runId);
  if (checkSamples(com, dofs) != QZV_OK || checkSamples(iner, dofs) != QZV_OK) return QZV_FAULT;
  const std::vector<std::string> paths{comPath, inerPath};
  // What the files hold now: a failed rename of the second puts the first back as it was.
  std::vector<std::string> previous(paths.size());
  std::vector<bool> existed(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    existed[i] = filesystem::_FileExists(paths[i]);
    if (existed[i] && filesystem::_ReadFile(paths[i], &previous[i]) != QZV_OK) previous[i].clear();
  }
  if (filesystem::_WriteFilesAtomic(paths, {jointTorqueText(com, runId), jointTorqueText(iner, runId)}, previous) ==
      QZV_OK)
    return QZV_OK;
  // A file put back that was not there before is put back empty: it goes again.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::uint64_t size = 1;
    if (!existed[i] && filesystem::_FileExists(paths[i]) &&
        filesystem::_GetFileInfo(paths[i], nullptr, &size, nullptr) == QZV_OK && size == 0)
      (void)filesystem::_RemoveFile(paths[i]);
  }
  return _QZV_ERROR(QZV_FAULT, "cannot write the reference torque files [{:s}] and [{:s}]", comPath, inerPath);
}

QzvSt readReferenceTorqueFiles(const std::string& comPath, const std::string& inerPath, int dofs,
                               std::vector<Eigen::VectorXd>* com, std::vector<Eigen::VectorXd>* iner) {
  if (com == nullptr || iner == nullptr) return _QZV_ERROR(QZV_FAULT, "no lists to read the reference files into");
  std::vector<Eigen::VectorXd> c, i;
  std::string comRun, inerRun;
  if (readJointTorqueFile(comPath, dofs, &c, &comRun) != QZV_OK ||
      readJointTorqueFile(inerPath, dofs, &i, &inerRun) != QZV_OK)
    return QZV_FAULT;  // the file is named by its reader
  if (comRun != inerRun)
    return _QZV_ERROR(QZV_FAULT, "the reference torque files [{:s}] ({:s}) and [{:s}] ({:s}) are not of one run; "
                      "neither is read", comPath, runText(comRun), inerPath, runText(inerRun));
  if (comRun.empty())
    _QZV_WARNING("the reference torque files [{:s}] and [{:s}] name no run (written before the files named it): "
                 "they are taken as one run", comPath, inerPath);
  com->insert(com->end(), c.begin(), c.end());
  iner->insert(iner->end(), i.begin(), i.end());
  return QZV_OK;
}

namespace {
Eigen::Vector3d unitAxis(int jointType) {
  Eigen::Vector3d a = Eigen::Vector3d::Zero();
  a[jointType] = 1.0;
  return a;
}
Eigen::Isometry3d iso(const QzvFrame& f) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = f.m_rot;
  t.translation() = f.m_pos;
  return t;
}
}  // namespace

QzvWristGeometry::QzvWristGeometry() {
  place[0] = Eigen::Isometry3d::Identity();
  axis[0] = Eigen::Vector3d::UnitZ();
  place[1] = Eigen::Isometry3d::Identity();
  place[1].translation() = Eigen::Vector3d(0.1, 0.0, 0.0);
  axis[1] = Eigen::Vector3d::UnitX();
  place[2] = Eigen::Isometry3d::Identity();
  place[2].translation() = Eigen::Vector3d(0.0, 0.129, 0.11);
  axis[2] = Eigen::Vector3d::UnitY();
  flange = Eigen::Isometry3d::Identity();
  // x_F = -z7, y_F = -x7, z_F = y7.
  flange.linear() << 0, -1, 0, 0, 0, 1, -1, 0, 0;
}

QzvSt QzvWristGeometry::fromModel(const QzvDynamicsBase& model, QzvWristGeometry* out) {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  const auto& links = model.m_robotData.links;
  if (model.m_dofs != 7 || links.size() != 8)
    return _QZV_ERROR(QZV_FAULT, "the wrist regression needs a seven-joint arm, the model has {} joints", model.m_dofs);
  for (int i = 0; i < 3; ++i) {
    const auto& l = links[5 + i];
    if (l.jointType < 0 || l.jointType > 2)
      return _QZV_ERROR(QZV_FAULT, "joint {} of the wrist is not revolute (type {})", 5 + i, l.jointType);
    out->place[i] = iso(l.poseInParent);
    out->axis[i] = unitAxis(l.jointType);
  }
  out->flange = iso(model.m_flangeInEndLink);
  return QZV_OK;
}

void wristInertialRegression(const QzvWristGeometry& geo, const Eigen::VectorXd& q, const Eigen::VectorXd& dq,
                             const Eigen::VectorXd& ddq, Eigen::Matrix<double, 3, 6>& A,
                             Eigen::Matrix<double, 3, 4>& B) {
  // Outward recursion in frame W over joints 5 to 7 (indexes 4 to 6), the
  // frame W itself at rest.
  Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
  Eigen::Vector3d w = Eigen::Vector3d::Zero(), al = Eigen::Vector3d::Zero(), acc = Eigen::Vector3d::Zero();
  Eigen::Vector3d o = Eigen::Vector3d::Zero();
  std::array<Eigen::Vector3d, 3> z, org;
  for (int i = 0; i < 3; ++i) {
    const Eigen::Isometry3d P = T * geo.place[i];
    const Eigen::Vector3d oi = P.translation();
    const Eigen::Vector3d r = oi - o;
    acc += al.cross(r) + w.cross(w.cross(r));
    const Eigen::Vector3d zi = P.linear() * geo.axis[i];
    al += ddq[4 + i] * zi + w.cross(dq[4 + i] * zi);
    w += dq[4 + i] * zi;
    z[i] = zi;
    org[i] = oi;
    o = oi;
    T = P * Eigen::Isometry3d(Eigen::AngleAxisd(q[4 + i], geo.axis[i]));
  }
  const Eigen::Isometry3d F = T * geo.flange;
  const Eigen::Vector3d p = F.translation();
  const Eigen::Vector3d r = p - o;
  acc += al.cross(r) + w.cross(w.cross(r));
  const Eigen::Matrix3d Rt = F.linear().transpose();
  const Eigen::Vector3d wf = Rt * w, af = Rt * al, lf = Rt * acc;
  auto L = [](const Eigen::Vector3d& v) {
    Eigen::Matrix<double, 3, 6> m;
    m << v.x(), 0, 0, v.y(), v.z(), 0, 0, v.y(), 0, v.x(), 0, v.z(), 0, 0, v.z(), 0, v.x(), v.y();
    return m;
  };
  auto S = [](const Eigen::Vector3d& v) {
    Eigen::Matrix3d m;
    m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
    return m;
  };
  const Eigen::Matrix<double, 3, 6> nI = L(af) + S(wf) * L(wf);
  const Eigen::Matrix3d fh = S(af) + S(wf) * S(wf);
  const Eigen::Matrix3d nh = -S(lf);
  for (int j = 0; j < 3; ++j) {
    const Eigen::Vector3d zf = Rt * z[j];
    const Eigen::Vector3d rf = Rt * (p - org[j]);
    const Eigen::Vector3d zr = zf.cross(rf);
    A.row(j) = zf.transpose() * nI;
    B(j, 0) = zr.dot(lf);
    B.block<1, 3>(j, 1) = zf.transpose() * nh + zr.transpose() * fh;
  }
}

}  // namespace qzv
