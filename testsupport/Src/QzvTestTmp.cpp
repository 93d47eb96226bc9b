#include "QzvTestTmp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qzv::test {

std::string uniqueSuffix() {
  static std::atomic<int> counter{0};
  return std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

std::string makeTempDir(const std::string& tag) {
  // The suite id (QZV_TEST_SUITE, set by ctest) and the process id in the name tell
  // the suite's leftover check (testsupport/tmpcheck) its own folders, and among
  // them the folder of a test still running from one left behind.
  std::string name = "qzv_" + tag + "_";
  if (const char* suite = std::getenv("QZV_TEST_SUITE"); suite && *suite) {
    const std::string id(suite);
    if (id.size() <= 32 && id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos)
      name += id + "_";
  }
  name += std::to_string(::getpid()) + "_XXXXXX";
  std::string tmpl = (std::filesystem::temp_directory_path() / name).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace qzv::test
