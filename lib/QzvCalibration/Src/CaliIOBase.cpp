/*
 * Converts time-stamped value lists to and from Eigen vectors, and reads and writes calibration
 * texts as whole files: an append reads the old content, adds the new text and replaces the file.
 */
#include "CaliIOBase.h"

#include <cctype>

#include "QzvFileSystem.h"

namespace qzv {

Eigen::VectorXd _QzvTimeStampedVectorToQzvVector(const TimeStampedVector<double>& in) {
  Eigen::VectorXd out(static_cast<Eigen::Index>(in.m_values.size()));
  for (std::size_t i = 0; i < in.m_values.size(); ++i) out[static_cast<Eigen::Index>(i)] = in.m_values[i];
  return out;
}

void _QzvVectorToQzvTimeStampedVector(const Eigen::VectorXd& values, std::uint32_t timeStamp,
                                      TimeStampedVector<double>& out) {
  out.m_timeStamp = timeStamp;
  out.m_values.assign(values.data(), values.data() + values.size());
}

namespace cali {

QzvSt readText(const std::string& path, std::string* text) {
  if (!filesystem::_FileExists(path)) return QZV_FAULT;
  return filesystem::_ReadFile(path, text);
}

// True when the last character could belong to a number or word, so that the text may stop inside
// it: "version: 1.2" gives true, a closing brace or a line feed gives false.
bool endsInsideValue(const std::string& text) {
  if (text.empty()) return false;
  const unsigned char last = static_cast<unsigned char>(text.back());
  return std::isalnum(last) || last == '.' || last == '+' || last == '-' || last == '_';
}

QzvSt writeText(const std::string& path, const std::string& text, bool append, bool openOnly) {
  const bool exists = filesystem::_FileExists(path);
  if (!append) return filesystem::_WriteFileAtomic(path, openOnly ? std::string() : text);
  if (openOnly && exists) return QZV_OK;  // opened for appending, nothing written
  std::string content;
  // An existing file that cannot be read stops the append, since going on would replace its
  // content with the new text alone.
  if (exists && filesystem::_ReadFile(path, &content) != QZV_OK) return QZV_FAULT;
  if (!openOnly) content += text;
  return filesystem::_WriteFileAtomic(path, content);
}

}  // namespace cali

}  // namespace qzv
