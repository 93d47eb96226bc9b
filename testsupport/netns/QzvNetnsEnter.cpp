#include "QzvNetnsEnter.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace qzv::test {
namespace {

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool WriteFile(const char* path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  return static_cast<bool>(f.flush());
}

// Loopback up with multicast, and 224.0.0.0/4 routed to it.
bool SetUpLoopback(std::string& why) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) { why = ErrnoText("socket"); return false; }
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
    ok = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  if (!ok) {
    why = ErrnoText("bringing lo up");
    ::close(fd);
    return false;
  }
  rtentry rt{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
  dst->sin_family = AF_INET;
  dst->sin_addr.s_addr = inet_addr("224.0.0.0");
  auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
  mask->sin_family = AF_INET;
  mask->sin_addr.s_addr = inet_addr("240.0.0.0");
  char dev[] = "lo";
  rt.rt_dev = dev;
  rt.rt_flags = RTF_UP;
  if (::ioctl(fd, SIOCADDRT, &rt) != 0 && errno != EEXIST) {
    why = ErrnoText("routing 224.0.0.0/4 to lo");
    ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

// A fresh, empty /dev/shm seen by this process and its children only (in the
// mount namespace just made): the DDS library's shared-memory segments and ports
// of one run never meet another run's and go with the namespace.
bool PrivateDevShm(std::string& why) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = ErrnoText("making the mounts private");
    return false;
  }
  if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    why = ErrnoText("mounting a private /dev/shm");
    return false;
  }
  return true;
}

}  // namespace

bool EnterPrivateNetns(std::string* whyOut) {
  std::string dummy;
  std::string& why = whyOut ? *whyOut : dummy;
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0) return PrivateDevShm(why) && SetUpLoopback(why);
  const std::string rootFailure = ErrnoText("unshare(CLONE_NEWNET|CLONE_NEWNS)");
  // Not root: try a user namespace in which we are root (single-threaded only).
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
    why = rootFailure + "; " + ErrnoText("unshare(CLONE_NEWUSER|CLONE_NEWNET|CLONE_NEWNS)");
    return false;
  }
  WriteFile("/proc/self/setgroups", "deny");
  if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    why = "cannot map the user into the new user namespace";
    return false;
  }
  return PrivateDevShm(why) && SetUpLoopback(why);
}


}  // namespace qzv::test
