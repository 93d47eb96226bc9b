// Reading the files another file names, inside that file's folder only: both
// ways of opening beneath a folder (openat2, and one openat per component for
// kernels without it) refuse the same names, links, FIFOs and sizes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QzvFileSystem.h"
#include "QzvTempDir.h"

using namespace qzv::filesystem;

namespace {

void put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The bytes this process's reads have returned so far (/proc/self/io's rchar), -1 when unknown.
long bytesReadByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = -1;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// Runs the body with openat2 and with the component-by-component way.
class BothWays : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override { _SetOpenat2Enabled(GetParam()); }
  void TearDown() override { _SetOpenat2Enabled(true); }
};

}  // namespace

TEST_P(BothWays, ReadsOnlyRegularFilesInsideTheFolderWithinTheBound) {
  qzv::test::TempDir top("beneath");
  const std::string folder = top + "plans/";
  put(folder + "a.plan", "inside");
  put(folder + "sub/b.plan", "deeper");
  put(top + "outside.plan", "outside");
  ASSERT_EQ(::symlink((top + "outside.plan").c_str(), (folder + "end.plan").c_str()), 0);
  ASSERT_EQ(::symlink(top.path().c_str(), (folder + "up").c_str()), 0);
  ASSERT_EQ(::symlink((folder + "sub").c_str(), (folder + "same").c_str()), 0);  // a link even inside
  ASSERT_EQ(::mkfifo((folder + "pipe.plan").c_str(), 0600), 0);
  put(folder + "ten.plan", "0123456789");
  struct Case {
    std::string name;
    const char* bytes;   // nullptr: refused
    const char* reason;  // part of the refusal
  };
  // Short parts, 4096 bytes in all: longer than a path may be.
  std::string tooLong;
  while (tooLong.size() < 4090) tooLong += "sub/";
  tooLong += std::string(4096 - tooLong.size(), 'x');
  std::string longest;  // 4095 bytes: named as any other name
  while (longest.size() < 4089) longest += "sub/";
  longest += std::string(4095 - longest.size(), 'y');
  const Case cases[] = {
      {"a.plan/", nullptr, "not a folder"},
      {"a.plan/.", nullptr, "not a folder"},
      {"sub/", nullptr, "it is a folder"},
      {std::string("a.plan\0.x", 9), nullptr, "NUL byte"},
      {tooLong, nullptr, "4096 bytes, more than the 4095 bytes a path may have"},
      {longest, nullptr, "does not exist"},
      {"a.plan", "inside", nullptr},
      {"sub/b.plan", "deeper", nullptr},
      {"./sub//b.plan", "deeper", nullptr},
      {"ten.plan", "0123456789", nullptr},  // exactly the bound
      {"../outside.plan", nullptr, "\"..\" component"},
      {"sub/../../outside.plan", nullptr, "\"..\" component"},
      {"", nullptr, "it names nothing"},
      {"/etc/hostname", nullptr, "absolute path"},
      {"end.plan", nullptr, "symbolic link"},
      {"up/outside.plan", nullptr, "symbolic link"},
      {"same/b.plan", nullptr, "symbolic link"},
      {"pipe.plan", nullptr, "not a regular file"},
      {"sub", nullptr, "it is a folder"},
      {"none.plan", nullptr, "does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 64));
    std::string bytes = "before";
    std::string why;
    // A FIFO is never waited on: the read answers at once, with or without a writer.
    auto read = std::async(std::launch::async,
                           [&] { return _ReadFileBeneath(folder, c.name, 10, &bytes, &why); });
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waits";
      const int w = ::open((folder + "pipe.plan").c_str(), O_WRONLY | O_NONBLOCK);  // lets it go on
      if (w >= 0) ::close(w);
    }
    const QzvSt st = read.get();
    if (c.bytes != nullptr) {
      EXPECT_EQ(st, QZV_OK) << why;
      EXPECT_EQ(bytes, c.bytes);
    } else {
      EXPECT_EQ(st, QZV_FAULT);
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      EXPECT_EQ(bytes, "before");
    }
  }
  std::string bytes = "before";
  std::string why;
  EXPECT_EQ(_ReadFileBeneath(folder, "ten.plan", 9, &bytes, &why), QZV_FAULT);
  EXPECT_NE(why.find("10 bytes, more than the 9 bytes"), std::string::npos) << why;
  EXPECT_EQ(bytes, "before");
  // A file that grows past the bound after it was judged is refused all the same, and
  // read no further than one byte past the bound: one grown to 64 MiB costs this process
  // (all its threads' reads counted, the look at the count itself some 100 bytes) less
  // than 2 KiB of reading.
  put(folder + "grow.plan", "01234");
  _SetReadBeneathHook([](const std::string& f, const std::string& name) {
    std::ofstream(f + name, std::ios::binary | std::ios::app) << std::string(100, 'x');
    ASSERT_EQ(::truncate((f + name).c_str(), 64L << 20), 0);  // sparse: costs the disk nothing
  });
  const long readBefore = bytesReadByThisProcess();
  EXPECT_EQ(_ReadFileBeneath(folder, "grow.plan", 10, &bytes, &why), QZV_FAULT);
  const long readAfter = bytesReadByThisProcess();
  _SetReadBeneathHook(nullptr);
  EXPECT_NE(why.find("grew past the 10 bytes"), std::string::npos) << why;
  EXPECT_EQ(bytes, "before");
  ASSERT_GE(readBefore, 0) << "no read count in /proc/self/io";
  EXPECT_LT(readAfter - readBefore, 2048);
}

TEST_P(BothWays, ListsTheRegularFilesBelowAFolderAndNoLink) {
  qzv::test::TempDir top("beneath_list");
  const std::string folder = top + "plans/";
  put(folder + "user/a.plan", "a");
  put(folder + "user/deep/b.plan", "b");
  put(top + "outside/c.plan", "c");
  ASSERT_EQ(::symlink((top + "outside").c_str(), (folder + "user/out").c_str()), 0);
  ASSERT_EQ(::symlink((top + "outside/c.plan").c_str(), (folder + "user/c.plan").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder + "user/pipe.plan").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((top + "outside").c_str(), (folder + "lnk").c_str()), 0);
  std::vector<std::string> files;
  std::string why;
  ASSERT_EQ(_ListFilesBeneath(folder, "user", &files, &why), QZV_OK) << why;
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"user/a.plan", "user/deep/b.plan"}));
  files.clear();
  ASSERT_EQ(_ListFilesBeneath(folder, ".", &files, &why), QZV_OK) << why;
  EXPECT_EQ(files.size(), 2u);
  for (const char* refused : {"lnk", "../outside", "/tmp"}) {
    SCOPED_TRACE(refused);
    files.clear();
    EXPECT_EQ(_ListFilesBeneath(folder, refused, &files, &why), QZV_FAULT);
    EXPECT_TRUE(files.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(ReadBeneath, BothWays, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "openat2" : "openat"; });

// A file named by a path is opened in the folder the path names, its name never a
// link, never waited on, a regular file within the bound; _ReadFile reads the same
// way, at most 64 MiB.
TEST(NamedFile, OpensTheNameInItsFolderAsTheConfinedReaderDoes) {
  qzv::test::TempDir top("named");
  put(top + "cfg/a.xml", "<qzv/>");
  put(top + "secret.xml", "<secret/>");
  ASSERT_EQ(::symlink((top + "secret.xml").c_str(), (top + "cfg/link.xml").c_str()), 0);
  ASSERT_EQ(::mkfifo((top + "cfg/pipe.xml").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;  // nullptr: read
  } rows[] = {
      {top + "cfg/a.xml", nullptr},
      {top + "cfg/link.xml", "symbolic link"},
      {top + "cfg/pipe.xml", "not a regular file"},
      {top + "cfg/", "names a folder"},
      {top + "cfg/a.xml/", "names a folder"},
      {top + "cfg/none.xml", "does not exist"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    std::string bytes = "before", why, viaRead = "before";
    auto read = std::async(std::launch::async, [&] { return _ReadNamedFile(row.path, 100, &bytes, &why); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the read waits";
    const QzvSt st = read.get();
    auto whole = std::async(std::launch::async, [&] { return _ReadFile(row.path, &viaRead); });
    ASSERT_EQ(whole.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the read waits";
    const QzvSt wholeSt = whole.get();
    if (row.reason == nullptr) {
      EXPECT_EQ(st, QZV_OK) << why;
      EXPECT_EQ(bytes, "<qzv/>");
      EXPECT_EQ(wholeSt, QZV_OK);
      EXPECT_EQ(viaRead, "<qzv/>");
      continue;
    }
    EXPECT_EQ(st, QZV_FAULT);
    EXPECT_NE(why.find(row.reason), std::string::npos) << why;
    EXPECT_EQ(bytes, "before");
    EXPECT_EQ(wholeSt, QZV_FAULT);
    EXPECT_EQ(viaRead, "before");
    why.clear();
    const int fd = _OpenNamedFile(row.path, &why);
    EXPECT_LT(fd, 0);
    if (fd >= 0) ::close(fd);
    EXPECT_NE(why.find(row.reason), std::string::npos) << why;
  }
  // A sparse file of 64 MiB is read whole; one byte more is refused unread.
  const std::string big = top + "cfg/big.bin";
  for (const off_t size : {off_t{64} << 20, (off_t{64} << 20) + 1}) {
    SCOPED_TRACE(size);
    { std::ofstream(big, std::ios::binary | std::ios::trunc); }
    ASSERT_EQ(::truncate(big.c_str(), size), 0);
    std::string text;
    const QzvSt st = _ReadFile(big, &text);
    EXPECT_EQ(st, size == (off_t{64} << 20) ? QZV_OK : QZV_FAULT);
    EXPECT_EQ(text.size(), size == (off_t{64} << 20) ? static_cast<std::size_t>(size) : 0u);
  }
  // A huge sparse file costs nothing: refused by its size alone.
  ASSERT_EQ(::truncate(big.c_str(), off_t{1} << 40), 0);
  std::string text;
  EXPECT_EQ(_ReadFile(big, &text), QZV_FAULT);
  EXPECT_TRUE(text.empty());
}
