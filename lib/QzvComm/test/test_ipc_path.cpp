// What another user leaves at an IPC path is refused by both binders of the
// program (the nanomsg channel and the log channel's sink) with the path, its
// owner and what to do; it never ends the process, is never removed and never
// followed. A stale socket of our own is bound again; a bound socket is owner-only.
#include <gtest/gtest.h>

#include <nanomsg/nn.h>
#include <nanomsg/pubsub.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/details/null_mutex.h>

#include "QzvLogSink.h"
#include "QzvNanomsg.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"

namespace {

using qzv::QzvNanomsg;
using qzv::test::TempDir;

constexpr uid_t k_other = 65534;  // nobody

// A raw AF_UNIX socket bound at the path; listening or not. -1 on failure.
int unixSocketAt(const std::string& path, bool listen) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listen && ::listen(fd, 4) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool isRoot() { return ::geteuid() == 0; }

struct Outcome {
  bool bound = false;
  std::string text;  // the refusal
};

// The status channel's binder.
Outcome bindChannel(const std::string& ep) {
  Outcome o;
  qzv::test::clearLog();
  QzvNanomsg ch(ep);
  o.bound = ch.initPublisher() == QZV_OK;
  for (const std::string& l : qzv::test::logLines("IPC")) o.text += l + "\n";
  return o;
}

// The log channel's binder.
Outcome bindLogSink(const std::string& ep) {
  Outcome o;
  try {
    qzv::QzvNngSink<spdlog::details::null_mutex> sink(ep);
    o.bound = true;
  } catch (const std::exception& e) {
    o.text = e.what();
  }
  return o;
}

struct Planted {
  const char* what;
  bool needsRoot;
  // Plants at `path` inside `dir`; returns the descriptor to close afterwards (or -1).
  std::function<int(const std::string& dir, const std::string& path)> plant;
  std::vector<const char*> said;  // texts of the refusal besides the path
};

}  // namespace

TEST(IpcPath, WhatAnotherUserLeavesIsRefusedWithItsNameAndOwner) {
  const std::vector<Planted> cases = {
      {"directory of another user", true,
       [](const std::string&, const std::string& p) {
         EXPECT_EQ(::mkdir(p.c_str(), 0777), 0);
         EXPECT_EQ(::chown(p.c_str(), k_other, k_other), 0);
         return -1;
       },
       {"a directory", "uid 65534", "remove it, or give the channel another name", "commCfg.prototxt"}},
      {"plain file of another user", true,
       [](const std::string&, const std::string& p) {
         std::ofstream(p) << "planted";
         EXPECT_EQ(::chown(p.c_str(), k_other, k_other), 0);
         return -1;
       },
       {"a plain file", "uid 65534"}},
      {"plain file of our own", false,
       [](const std::string&, const std::string& p) {
         std::ofstream(p) << "planted";
         return -1;
       },
       {"a plain file"}},
      {"link to nothing", false,
       [](const std::string& d, const std::string& p) {
         EXPECT_EQ(::symlink((d + "target").c_str(), p.c_str()), 0);
         return -1;
       },
       {"a symbolic link"}},
      {"link to a stale socket", false,
       [](const std::string& d, const std::string& p) {
         const int fd = unixSocketAt(d + "stale", false);
         EXPECT_GE(fd, 0);
         ::close(fd);
         EXPECT_EQ(::symlink((d + "stale").c_str(), p.c_str()), 0);
         return -1;
       },
       {"a symbolic link"}},
      {"listener of another user", true,
       [](const std::string&, const std::string& p) {
         const int fd = unixSocketAt(p, true);
         EXPECT_GE(fd, 0);
         EXPECT_EQ(::lchown(p.c_str(), k_other, k_other), 0);
         return fd;
       },
       {"a socket of uid 65534"}},
      {"stale socket of another user", true,
       [](const std::string&, const std::string& p) {
         const int fd = unixSocketAt(p, false);
         EXPECT_GE(fd, 0);
         ::close(fd);
         EXPECT_EQ(::lchown(p.c_str(), k_other, k_other), 0);
         return -1;
       },
       {"a socket of uid 65534"}},
      {"listener of our own (another instance)", false,
       [](const std::string&, const std::string& p) { return unixSocketAt(p, true); },
       {"listens there", "another instance"}},
  };
  for (const auto& c : cases) {
    if (c.needsRoot && !isRoot()) continue;  // making a file of another user needs root
    for (const bool sink : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (sink ? ", log channel" : ", status channel"));
      TempDir dir("ipcpath");
      const std::string path = dir + "ch";
      const int held = c.plant(dir.str(), path);
      struct stat before {};
      ASSERT_EQ(::lstat(path.c_str(), &before), 0);
      const Outcome o = sink ? bindLogSink("ipc://" + path) : bindChannel("ipc://" + path);
      EXPECT_FALSE(o.bound);
      EXPECT_NE(o.text.find(path), std::string::npos) << o.text;
      for (const char* s : c.said) EXPECT_NE(o.text.find(s), std::string::npos) << s << " in: " << o.text;
      // Left as it was: not removed, not replaced, nothing made where a link points.
      struct stat after {};
      ASSERT_EQ(::lstat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_FALSE(std::filesystem::exists(dir + "target"));
      if (held >= 0) ::close(held);
    }
  }
}

// The folders above the path: another user's folder, or one others may write
// without the sticky bit, or a link of another user on the way, is refused.
TEST(IpcPath, AFolderAnotherUserMayChangeIsRefused) {
  if (!isRoot()) GTEST_SKIP() << "needs root to make folders of another user";
  struct Case {
    const char* what;
    std::function<std::string(const std::string& dir)> folder;  // the folder of the path
    const char* said;
  } cases[] = {
      {"folder of another user",
       [](const std::string& d) {
         const std::string f = d + "theirs";
         EXPECT_EQ(::mkdir(f.c_str(), 0755), 0);
         EXPECT_EQ(::chown(f.c_str(), k_other, k_other), 0);
         return f;
       },
       "belongs to uid 65534"},
      {"folder all may write, no sticky bit",
       [](const std::string& d) {
         const std::string f = d + "open";
         EXPECT_EQ(::mkdir(f.c_str(), 0755), 0);
         EXPECT_EQ(::chmod(f.c_str(), 0777), 0);
         return f;
       },
       "may be changed by other users"},
      {"link of another user on the way",
       [](const std::string& d) {
         const std::string real = d + "real", link = d + "via";
         EXPECT_EQ(::mkdir(real.c_str(), 0755), 0);
         EXPECT_EQ(::symlink(real.c_str(), link.c_str()), 0);
         EXPECT_EQ(::lchown(link.c_str(), k_other, k_other), 0);
         return link;
       },
       "belongs to uid 65534"},
      {"resolved folder of another user",
       [](const std::string& d) {
         const std::string real = d + "theirs", link = d + "mine";
         EXPECT_EQ(::mkdir(real.c_str(), 0755), 0);
         EXPECT_EQ(::chown(real.c_str(), k_other, k_other), 0);
         EXPECT_EQ(::symlink(real.c_str(), link.c_str()), 0);
         return link;
       },
       "belongs to uid 65534"},
  };
  for (const auto& c : cases) {
    for (const bool sink : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (sink ? ", log channel" : ", status channel"));
      TempDir dir("ipcfolder");
      const std::string path = c.folder(dir.str()) + "/ch";
      const Outcome o = sink ? bindLogSink("ipc://" + path) : bindChannel("ipc://" + path);
      EXPECT_FALSE(o.bound);
      EXPECT_NE(o.text.find(path), std::string::npos) << o.text;
      EXPECT_NE(o.text.find(c.said), std::string::npos) << o.text;
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "nothing bound there";
    }
  }
}

// A socket of our own that nobody listens on is left by an earlier run: it is
// bound again. A free path is bound. Either way the socket is owner-only, whatever
// the umask; a name too long for a socket address is refused.
TEST(IpcPath, StaleOwnSocketIsReboundAndEverySocketIsOwnerOnly) {
  for (const bool sink : {false, true}) {
    SCOPED_TRACE(sink ? "log channel" : "status channel");
    TempDir dir("ipcstale");
    for (const bool stale : {true, false}) {
      const std::string path = dir + (stale ? "stale" : "free");
      if (stale) {
        const int fd = unixSocketAt(path, false);
        ASSERT_GE(fd, 0);
        ::close(fd);
      }
      const mode_t old = ::umask(0);
      struct stat st {};
      if (sink) {
        qzv::QzvNngSink<spdlog::details::null_mutex> s("ipc://" + path);
        ::umask(old);
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      } else {
        QzvNanomsg ch("ipc://" + path);
        const bool ok = ch.initPublisher() == QZV_OK;
        ::umask(old);
        ASSERT_TRUE(ok) << stale;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        // It is our listener now: a subscriber gets through.
        QzvNanomsg sub("ipc://" + path);
        EXPECT_EQ(sub.initSubscriber(100), QZV_OK);
      }
      EXPECT_TRUE(S_ISSOCK(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u) << std::oct << (st.st_mode & 0777);
    }
  }
  // A socket address holds 107 characters and the final NUL: 107 are bound, 108 not.
  TempDir dir("ipclong");
  for (const std::size_t size : {std::size_t{107}, std::size_t{108}, std::size_t{120}}) {
    SCOPED_TRACE(size);
    const std::string path = dir + std::string(size - dir.str().size(), 'x');
    ASSERT_EQ(path.size(), size);
    const Outcome o = bindChannel("ipc://" + path);
    EXPECT_EQ(o.bound, size == 107) << o.text;
    if (size > 107) EXPECT_NE(o.text.find("longer than 107 characters"), std::string::npos) << o.text;
  }
}
