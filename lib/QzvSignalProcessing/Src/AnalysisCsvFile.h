#pragma once
// The analysis files of the excitation tests: one CSV file a run in the working
// folder, named by the test's prefix, the channel and the date and time.
#include <cstdint>
#include <fstream>
#include <string>

#include "QzvStatus.h"
#include "QzvTimeUtilities.h"

namespace qzv::detail {

// Writes the file; write(file) puts the header line and the rows. On success the
// file is logged and *fileName names it (otherwise it is left as it was).
template <typename Write>
QzvSt writeAnalysisCsv(const std::string& prefix, std::int32_t channel, Write&& write, std::string* fileName) {
  const std::string name = prefix + std::to_string(channel) + "_" + getDateTimeStr() + ".csv";
  std::ofstream file(name, std::ios::out | std::ios::trunc);
  if (!file.is_open()) {
    return _QZV_ERROR(QZV_FAULT, "failed to open file: {:s}", name);
  }
  write(file);
  file.flush();
  const bool ok = static_cast<bool>(file);
  file.close();
  if (!ok) {
    return _QZV_ERROR(QZV_FAULT, "failed to write file: {:s}", name);
  }
  *fileName = name;
  _QZV_INFO("file {:s} created", name);
  return QZV_OK;
}

}  // namespace qzv::detail
