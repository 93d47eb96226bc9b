#pragma once
// The analysis files of the excitation tests: one CSV file a run in the working
// folder, named by the test's prefix, the channel and the date and time.
#include <cstdint>
#include <sstream>
#include <string>

#include "QzvFileSystem.h"
#include "QzvStatus.h"
#include "QzvTimeUtilities.h"

namespace qzv::detail {

// Writes the file whole (filesystem::_WriteFileAtomic); write(stream) puts the header line and the rows. On success the
// file is logged and *fileName names it (otherwise it is left as it was).
template <typename Write>
QzvSt writeAnalysisCsv(const std::string& prefix, std::int32_t channel, Write&& write, std::string* fileName) {
  const std::string name = prefix + std::to_string(channel) + "_" + getDateTimeStr() + ".csv";
  std::ostringstream file;
  write(file);
  if (filesystem::_WriteFileAtomic(name, file.str()) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "failed to open file: {:s}", name);
  }
  *fileName = name;
  _QZV_INFO("file {:s} created", name);
  return QZV_OK;
}

}  // namespace qzv::detail
