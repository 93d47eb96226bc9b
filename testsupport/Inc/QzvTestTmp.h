#pragma once
// Unique names for files, folders, ports and IPC endpoints used by tests, so
// that ctest can run test cases in parallel without collisions.
#include <string>

namespace qzv::test {
// A fresh empty directory "qzv_<tag>_[<suite>_]<pid>_XXXXXX" under the system temporary folder;
// the caller removes it (qzv::test::TempDir in QzvTempDir.h does): the suite fails
// on folders left behind (testsupport/tmpcheck).
std::string makeTempDir(const std::string& tag);
// A unique suffix (process id and a counter) for IPC names.
std::string uniqueSuffix();
// A TCP port on 127.0.0.1 that was free when asked.
int freeLoopbackPort();
}  // namespace qzv::test
