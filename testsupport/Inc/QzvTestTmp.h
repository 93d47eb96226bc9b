#pragma once
// Unique names for files, folders, ports and IPC endpoints used by tests, so
// that ctest can run test cases in parallel without collisions.
#include <string>

namespace qzv::test {
// A fresh empty directory under the system temporary folder; removed by the caller if wanted.
std::string makeTempDir(const std::string& tag);
// A unique suffix (process id and a counter) for IPC names.
std::string uniqueSuffix();
// A TCP port on 127.0.0.1 that was free when asked.
int freeLoopbackPort();
}  // namespace qzv::test
