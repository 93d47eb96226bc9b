#include <fcntl.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QzvFileSystem.h"
#include "QzvLogCapture.h"
#include "QzvTempDir.h"

namespace fs = std::filesystem;
using namespace qzv::filesystem;
using qzv::test::waitForEntry;

namespace {

class QzvFileSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    qzv::test::initTestLogger();  // also moves the process into a temporary working directory
  }
  std::string p(const std::string& rel) const { return m_dir + "/" + rel; }
  static void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  qzv::test::TempDir m_tmp{"qzvbase_fs"};
  const std::string m_dir = m_tmp.path();
};

}  // namespace

TEST(QzvPathText, Simplify) {
  const std::pair<std::string, std::string> cases[] = {
      {"a//b/./c/", "a/b/c"}, {"./x/.", "x"},   {"/", "/"},     {"a/../b", "a/../b"}, {"//", "/"},
      {"a/./././b", "a/b"},   {"./a/b", "a/b"}, {"a/b/", "a/b"}, {"", ""},            {"x", "x"},
  };
  for (const auto& [in, out] : cases) {
    std::string s = in;
    _SimplifyPath(&s);
    EXPECT_EQ(s, out) << "from " << in;
  }
}

TEST(QzvPathText, JoinAndSplit) {
  EXPECT_EQ(_JoinPath("", "x"), "/x");
  EXPECT_EQ(_JoinPath("a/", "./b"), "a/b");
  EXPECT_EQ(_JoinPath("a", "b/"), "a/b");
  std::string out = "a";
  _JoinPath(out, "c", &out);  // output aliasing an input
  EXPECT_EQ(out, "a/c");

  struct Split {
    std::string path, delimiters;
    bool leftIfNotFound;
    std::string left, right;
  };
  const Split splits[] = {
      {"a/b/c.txt", "/\\", false, "a/b", "c.txt"}, {"a\\b", "/\\", false, "a", "b"},
      {"file.txt", "/\\", false, "", "file.txt"},   {"archive.tar.gz", ".", true, "archive.tar", "gz"},
      {"README", ".", true, "README", ""},          {"a/b", "", true, "a/b", ""},
      {"a/b", "", false, "", "a/b"},                {"/x", "/", false, "", "x"},
  };
  for (const auto& s : splits) {
    std::string left = "junk", right = "junk";
    _SplitPathByLastOccurenceOf(s.path, s.delimiters, s.leftIfNotFound, &left, &right);
    EXPECT_EQ(left, s.left) << s.path;
    EXPECT_EQ(right, s.right) << s.path;
  }
  std::string dir, file, name, ext;
  _SplitPathAndFilename("file.txt", &dir, &file);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(file, "file.txt");
  _SplitFilenameAndExtension("archive.tar.gz", &name, &ext);
  EXPECT_EQ(name, "archive.tar");
  EXPECT_EQ(ext, "gz");
  _SplitFilenameAndExtension("noext", &name, &ext);
  EXPECT_EQ(name, "noext");
  EXPECT_EQ(ext, "");
}

TEST(QzvPathText, SamePath) {
  qzv::test::initTestLogger();
  EXPECT_TRUE(_IsSamePath("a//b/", "./a/b"));
  EXPECT_FALSE(_IsSamePath("a/b", "a/c"));
  const std::string marker = "up" + qzv::test::uniqueSuffix();
  EXPECT_FALSE(_IsSamePath("../" + marker, marker));
  const auto e = waitForEntry("pathA: ../" + marker);
  EXPECT_EQ(e.level, "warning");
  EXPECT_EQ(e.text, "Path comparison might produce wrong results for paths containing '..' | pathA: ../" + marker +
                        " | pathB: " + marker);
}

TEST(QzvPathText, AsciiOnly) {
  EXPECT_TRUE(_HasOnlyAsciiCharacters(""));
  EXPECT_TRUE(_HasOnlyAsciiCharacters(" ~abc/09"));
  EXPECT_FALSE(_HasOnlyAsciiCharacters("tab\there"));
  EXPECT_FALSE(_HasOnlyAsciiCharacters("caf\xc3\xa9"));
  EXPECT_FALSE(_HasOnlyAsciiCharacters(std::string("a\x7f", 2)));
}

TEST_F(QzvFileSystemTest, Predicates) {
  put(p("f.txt"), "x");
  fs::create_directory(p("d"));
  fs::create_symlink(p("f.txt"), p("link"));
  fs::create_symlink(p("missing"), p("dangling"));
  struct Case {
    std::string path;
    bool isDir, isFile, isLink;
  };
  const Case cases[] = {
      {p("f.txt"), false, true, false}, {p("d"), true, false, false},    {p("link"), false, true, true},
      {p("dangling"), false, false, true}, {p("none"), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_PathExists(c.path), c.isDir) << c.path;
    EXPECT_EQ(_FileExists(c.path), c.isFile) << c.path;
    EXPECT_EQ(_LinkExists(c.path), c.isLink) << c.path;
  }
}

TEST_F(QzvFileSystemTest, AbsolutePathsAndProgramLocation) {
  put(p("sub/f.txt"), "x");
  const std::string expected = fs::canonical(p("sub/f.txt")).string();
  EXPECT_EQ(_GetAbsolutePath(p("sub/./../sub//f.txt")), expected);
  std::string abs;
  EXPECT_EQ(_GetAbsolutePath(p("sub/f.txt"), &abs), QZV_OK);
  EXPECT_EQ(abs, expected);
  const std::string missing = p("missing_" + qzv::test::uniqueSuffix());
  EXPECT_EQ(_GetAbsolutePath(missing, &abs), QZV_FAULT);
  EXPECT_EQ(abs, "");
  EXPECT_EQ(waitForEntry("Path must exist in order to call _GetAbsolutePath()! Path: " + missing).level, "error");

  std::string cwd;
  EXPECT_EQ(_GetCurrentWorkingDirectory(&cwd), QZV_OK);
  EXPECT_EQ(cwd, fs::current_path().string());

  std::string program = "unchanged";
  EXPECT_EQ(_GetProgramFileLocation(&program), QZV_OK);
  EXPECT_EQ(program, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(fs::path(program).filename().string().rfind("QzvBase", 0), 0u) << program;
}

TEST_F(QzvFileSystemTest, CreatePath) {
  EXPECT_EQ(_CreatePath(p("a/b/c")), QZV_OK);
  EXPECT_TRUE(fs::is_directory(p("a/b/c")));
  EXPECT_EQ(_CreatePath(p("a/b/c/")), QZV_OK);  // existing folders are fine
  EXPECT_EQ(_CreatePath(p("caf\xc3\xa9/x")), QZV_FAULT);
  EXPECT_FALSE(fs::exists(p("caf\xc3\xa9")));
  put(p("plain"), "x");
  EXPECT_EQ(_CreatePath(p("plain/sub")), QZV_FAULT);
  EXPECT_EQ(waitForEntry("Unable to make path! Error: Not a directory").level, "error");
}

TEST_F(QzvFileSystemTest, WriteAndReadRoundTrip) {
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 255, 0, 10, 13, 0};
  EXPECT_EQ(_WriteFile(p("new/dir/data.bin"), bytes, 0644, false), QZV_OK);
  std::vector<std::uint8_t> back;
  EXPECT_EQ(_ReadFile(p("new/dir/data.bin"), &back), QZV_OK);
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(fs::status(p("new/dir/data.bin")).permissions() & fs::perms::owner_write, fs::perms::owner_write);

  // An existing file is kept unless overwriting is allowed.
  EXPECT_EQ(_WriteFile(p("new/dir/data.bin"), std::string("other"), 0644, false), QZV_FAULT);
  EXPECT_EQ(waitForEntry("Destination file " + p("new/dir/data.bin") + " already exists").level, "error");
  EXPECT_EQ(get(p("new/dir/data.bin")), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(_WriteFile(p("new/dir/data.bin"), std::string("other"), 0644, true), QZV_OK);
  std::string text;
  EXPECT_EQ(_ReadFile(p("new/dir/data.bin"), &text), QZV_OK);
  EXPECT_EQ(text, "other");
  EXPECT_EQ(_WriteFile(p("empty"), std::vector<std::uint8_t>{}, 0644, false), QZV_OK);
  EXPECT_EQ(fs::file_size(p("empty")), 0u);

  // A destination without a folder part goes into the working directory.
  const std::string local = "local_" + qzv::test::uniqueSuffix() + ".txt";
  EXPECT_EQ(_WriteFile(local, std::string("here"), 0644, false), QZV_OK);
  EXPECT_EQ(get(fs::current_path() / local), "here");
}

TEST_F(QzvFileSystemTest, ReadAndWriteFailures) {
  std::vector<std::uint8_t> bytes;
  std::string text;
  EXPECT_EQ(_ReadFile(p("missing"), &bytes), QZV_FAULT);
  EXPECT_EQ(waitForEntry("File " + p("missing") + " is invalied").level, "error");
  EXPECT_EQ(_ReadFile(p("missing"), &text), QZV_FAULT);
  EXPECT_EQ(_ReadFile(p("x"), static_cast<std::string*>(nullptr)), QZV_FAULT);
  EXPECT_EQ(_WriteFile(p("x"), nullptr, 3, 0644, true), QZV_FAULT);
  EXPECT_FALSE(fs::exists(p("x")));
  // A device that accepts no data: the failed write is reported, never success.
  EXPECT_EQ(_WriteFile("/dev/full", std::string(5000, 'z'), 0644, true), QZV_FAULT);
  EXPECT_EQ(waitForEntry("Failed to write file /dev/full").level, "error");
}

namespace {
// Child body: a file-size limit cuts the writes short.
[[noreturn]] void shortWriteChild() {
  ::dup2(2, 1);
  const std::string dir = qzv::test::makeTempDir("qzvbase_short");
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string source = dir + "/source";
  { std::ofstream(source) << std::string(6000, 's'); }
  rlimit limit{};
  limit.rlim_cur = 2048;
  limit.rlim_max = 2048;
  setrlimit(RLIMIT_FSIZE, &limit);
  const QzvSt written = _WriteFile(dir + "/w", std::string(6000, 'w'), 0644, true);
  const QzvSt copied = _CopyFile(source, dir + "/c", 0644, true);
  const bool ok = written == QZV_FAULT && copied == QZV_FAULT && fs::file_size(dir + "/w") == 2048;
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);
}
}  // namespace

// Writes cut short by the file-size limit are reported as failures.
TEST(QzvFileSystemDeathTest, ShortWritesAreFailures) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(shortWriteChild(), testing::ExitedWithCode(0),
              "Failed to write file .*/w.*Failed to write destination file .*/c");
}

TEST_F(QzvFileSystemTest, CopyFile) {
  put(p("src.txt"), std::string(5000, 'a') + "end");
  EXPECT_EQ(_CopyFile(p("src.txt"), p("out/deep/dst.txt"), 0600, false), QZV_OK);
  EXPECT_EQ(get(p("out/deep/dst.txt")), get(p("src.txt")));
  EXPECT_EQ(waitForEntry("Successfully copied file " + p("src.txt") + " to " + p("out/deep/dst.txt")).level, "info");

  // Onto itself: nothing happens, whatever overwrite says.
  for (bool overwrite : {false, true}) {
    EXPECT_EQ(_CopyFile(p("src.txt"), p("./src.txt"), 0600, overwrite), QZV_OK);
    EXPECT_EQ(get(p("src.txt")), std::string(5000, 'a') + "end");
  }
  put(p("other.txt"), "keep");
  EXPECT_EQ(_CopyFile(p("src.txt"), p("other.txt"), 0600, false), QZV_FAULT);
  EXPECT_EQ(get(p("other.txt")), "keep");
  EXPECT_EQ(_CopyFile(p("src.txt"), p("other.txt"), 0600, true), QZV_OK);
  EXPECT_EQ(get(p("other.txt")), get(p("src.txt")));
  EXPECT_EQ(_CopyFile(p("nothing"), p("x"), 0600, true), QZV_FAULT);
  EXPECT_EQ(waitForEntry("The given source file " + p("nothing") + " does not exist. Copying failed.").level, "error");

  const std::string local = "copy_" + qzv::test::uniqueSuffix() + ".txt";
  EXPECT_EQ(_CopyFile(p("src.txt"), local, 0600, false), QZV_OK);
  EXPECT_TRUE(fs::is_regular_file(fs::current_path() / local));
}

TEST_F(QzvFileSystemTest, RenameAndRemove) {
  put(p("a.txt"), "a");
  EXPECT_EQ(_RenameFile(p("a.txt"), p("b.txt")), QZV_OK);
  EXPECT_EQ(get(p("b.txt")), "a");
  EXPECT_EQ(_RenameFile(p("a.txt"), p("c.txt")), QZV_FAULT);
  EXPECT_EQ(_RemoveFile(p("b.txt")), QZV_OK);
  EXPECT_FALSE(fs::exists(p("b.txt")));
  EXPECT_EQ(_RemoveFile(p("b.txt")), QZV_FAULT);
  EXPECT_EQ(waitForEntry("Could not remove file: " + p("b.txt")).level, "error");
}

TEST_F(QzvFileSystemTest, RemovePath) {
  put(p("tree/x.txt"), "x");
  put(p("tree/a/b/y.txt"), "y");
  fs::create_directories(p("tree/empty"));
  put(p("outside/keep.txt"), "keep");
  fs::create_directory_symlink(p("outside"), p("tree/a/linkdir"));
  EXPECT_EQ(_RemovePath(p("tree")), QZV_OK);
  EXPECT_FALSE(fs::exists(p("tree")));
  // The link was removed, not the folder it pointed to.
  EXPECT_EQ(get(p("outside/keep.txt")), "keep");

  put(p("plain.txt"), "p");
  EXPECT_EQ(_RemovePath(p("plain.txt")), QZV_OK);
  EXPECT_TRUE(fs::exists(p("plain.txt")));
  EXPECT_EQ(_RemovePath(p("nothing")), QZV_OK);
}

TEST_F(QzvFileSystemTest, Listing) {
  put(p("top/f1.txt"), "1");
  put(p("top/sub/f2.txt"), "2");
  put(p("top/sub/deeper/f3.txt"), "3");
  fs::create_symlink(p("top/missing"), p("top/dangling"));
  std::vector<std::string> files, names, folders;
  EXPECT_EQ(_ListFilesAndFolders(p("top"), &files, &names, &folders, true), QZV_OK);
  std::vector<std::string> sortedFiles = files;
  std::sort(sortedFiles.begin(), sortedFiles.end());
  EXPECT_EQ(sortedFiles, (std::vector<std::string>{p("top/f1.txt"), p("top/sub/deeper/f3.txt"), p("top/sub/f2.txt")}));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f1.txt", "f2.txt", "f3.txt"}));
  // A folder comes before its content.
  EXPECT_EQ(folders, (std::vector<std::string>{p("top/sub"), p("top/sub/deeper")}));
  const auto warning = waitForEntry("The link " + p("top/dangling") + " does not seem to be valid.");
  EXPECT_EQ(warning.level, "warning");

  std::vector<std::string> flatFiles, flatFolders;
  EXPECT_EQ(_ListFiles(p("top"), &flatFiles, false), QZV_OK);
  EXPECT_EQ(flatFiles, std::vector<std::string>{p("top/f1.txt")});
  EXPECT_EQ(_ListFolders(p("top"), &flatFolders, false), QZV_OK);
  EXPECT_EQ(flatFolders, std::vector<std::string>{p("top/sub")});
  EXPECT_EQ(_ListFilesAndFolders(p("top"), nullptr, nullptr, true), QZV_OK);
  EXPECT_EQ(_ListFiles(p("no_such_folder"), &flatFiles, true), QZV_FAULT);
}

TEST_F(QzvFileSystemTest, FileInfoAndDigest) {
  struct Case {
    std::string content, md5;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const auto& c : cases) {
    put(p("f"), c.content);
    std::uint64_t mtime = 0, size = 99;
    std::string md5;
    EXPECT_EQ(_GetFileInfo(p("f"), &mtime, &size, &md5), QZV_OK);
    EXPECT_EQ(size, c.content.size());
    EXPECT_EQ(md5, c.md5);
  }

  // A larger file against md5sum.
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919) % 251);
  put(p("big"), big);
  std::string md5;
  EXPECT_EQ(_GetFileInfo(p("big"), nullptr, nullptr, &md5), QZV_OK);
  const std::string cmd = "md5sum '" + p("big") + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char out[33] = {};
  ASSERT_EQ(std::fread(out, 1, 32, pipe), 32u);
  ::pclose(pipe);
  EXPECT_EQ(md5, std::string(out));

  // Times and sizes past the 32-bit range.
  const std::int64_t late = 5'000'000'000LL;
  const timespec times[2] = {{late, 0}, {late, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p("big").c_str(), times, 0), 0);
  put(p("sparse"), "");
  fs::resize_file(p("sparse"), 5'000'000'000ULL);
  std::uint64_t mtime = 0, size = 0;
  EXPECT_EQ(_GetFileInfo(p("big"), &mtime, nullptr, nullptr), QZV_OK);
  EXPECT_EQ(mtime, static_cast<std::uint64_t>(late));
  EXPECT_EQ(_GetFileInfo(p("sparse"), nullptr, &size, nullptr), QZV_OK);
  EXPECT_EQ(size, 5'000'000'000ULL);

  // Folders give their facts but no digest; a missing path fails.
  std::string untouched = "untouched";
  EXPECT_EQ(_GetFileInfo(m_dir, &mtime, &size, &untouched), QZV_OK);
  EXPECT_EQ(untouched, "untouched");
  EXPECT_EQ(_GetFileInfo(p("missing"), &mtime, &size, &md5), QZV_FAULT);
  EXPECT_EQ(waitForEntry("Failed to access " + p("missing")).level, "error");
}

namespace {
// Watches the steps of whole-file writes and fails the one named in s_failAt.
struct WholeWriteWatch {
  static inline std::vector<std::pair<WholeWriteStep, std::string>> s_steps;
  static inline int s_failAt = -1;  // a WholeWriteStep, or -1 for none
  static inline int s_failOnCall = 0;  // fails the step only on this call of it (counted from 1; 0: every call)
  static inline int s_calls = 0;
  static bool hook(WholeWriteStep step, const std::string& path) {
    s_steps.emplace_back(step, path);
    if (static_cast<int>(step) != s_failAt) return true;
    return s_failOnCall != 0 && ++s_calls != s_failOnCall;
  }
  WholeWriteWatch(int failAt, int failOnCall = 0) {
    s_steps.clear();
    s_failAt = failAt;
    s_failOnCall = failOnCall;
    s_calls = 0;
    _SetWholeWriteHook(&hook);
  }
  ~WholeWriteWatch() { _SetWholeWriteHook(nullptr); }
};
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

// The new content is synced before the rename and the folder after it, so a power
// loss leaves the old file or the new one; the file keeps its permissions.
TEST_F(QzvFileSystemTest, WholeWriteSyncsTheFileThenRenamesThenSyncsTheFolder) {
  put(p("w/learned.txt"), "old\n");
  fs::permissions(p("w/learned.txt"), fs::perms::owner_read | fs::perms::owner_write);
  {
    const WholeWriteWatch watch(-1);
    ASSERT_EQ(_WriteFileAtomic(p("w/learned.txt"), "new\n"), QZV_OK);
    std::vector<WholeWriteStep> order;
    for (const auto& [step, path] : WholeWriteWatch::s_steps) order.push_back(step);
    EXPECT_EQ(order, (std::vector<WholeWriteStep>{WholeWriteStep::createTemp, WholeWriteStep::write,
                                                  WholeWriteStep::syncFile, WholeWriteStep::rename,
                                                  WholeWriteStep::syncFolder}));
    ASSERT_EQ(WholeWriteWatch::s_steps.size(), 5u);
    EXPECT_EQ(WholeWriteWatch::s_steps[4].second, p("w"));
  }
  EXPECT_EQ(get(p("w/learned.txt")), "new\n");
  EXPECT_EQ(fs::status(p("w/learned.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entriesOf(p("w")), std::vector<std::string>{"learned.txt"});

  // A symbolic link at the name is never written through: refused, the link and
  // the file it names left as they are, no temporary file left.
  put(p("w/real.txt"), "r\n");
  fs::create_symlink("real.txt", p("w/link.txt"));
  EXPECT_EQ(_WriteFileAtomic(p("w/link.txt"), "through\n"), QZV_FAULT);
  EXPECT_TRUE(fs::is_symlink(p("w/link.txt")));
  EXPECT_EQ(get(p("w/real.txt")), "r\n");
  EXPECT_EQ(entriesOf(p("w")), (std::vector<std::string>{"learned.txt", "link.txt", "real.txt"}));
}

// A write that fails at any step before the rename keeps the old file, leaves no
// temporary file and says which file it could not write; one whose folder cannot
// be synced is reported too.
TEST_F(QzvFileSystemTest, AWholeWriteThatFailsKeepsTheOldFile) {
  const WholeWriteStep steps[] = {WholeWriteStep::createTemp, WholeWriteStep::write, WholeWriteStep::syncFile,
                                  WholeWriteStep::rename, WholeWriteStep::syncFolder};
  for (const WholeWriteStep step : steps) {
    const std::string dir = p("f" + std::to_string(static_cast<int>(step)));
    put(dir + "/kept.txt", "old\n");
    {
      const WholeWriteWatch watch(static_cast<int>(step));
      EXPECT_EQ(_WriteFileAtomic(dir + "/kept.txt", "new\n"), QZV_FAULT) << static_cast<int>(step);
    }
    EXPECT_EQ(get(dir + "/kept.txt"), step == WholeWriteStep::syncFolder ? "new\n" : "old\n")
        << static_cast<int>(step);
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"kept.txt"}) << static_cast<int>(step);
    EXPECT_EQ(waitForEntry(dir + "/kept.txt").level, "error") << static_cast<int>(step);
  }

  // A set of files failing at the second call of each step: before the renames
  // nothing changes and no temporary file stays; a failed second rename puts the
  // first file back; a folder that cannot be synced is reported.
  for (const WholeWriteStep step : steps) {
    const std::string dir = p("set" + std::to_string(static_cast<int>(step)));
    put(dir + "/a", "a0\n");
    put(dir + "/b", "b0\n");
    {
      const WholeWriteWatch watch(static_cast<int>(step), 2);
      EXPECT_EQ(_WriteFilesAtomic({dir + "/a", dir + "/b"}, {"a1\n", "b1\n"}, {"a0\n", "b0\n"}), QZV_FAULT)
          << static_cast<int>(step);
    }
    const bool replaced = step == WholeWriteStep::syncFolder;
    EXPECT_EQ(get(dir + "/a"), replaced ? "a1\n" : "a0\n") << static_cast<int>(step);
    EXPECT_EQ(get(dir + "/b"), replaced ? "b1\n" : "b0\n") << static_cast<int>(step);
    EXPECT_EQ(entriesOf(dir), (std::vector<std::string>{"a", "b"})) << static_cast<int>(step);
  }
  // A set with a symbolic link among its names changes none of them.
  put(p("setlink/a"), "a0\n");
  put(p("setlink/real"), "b0\n");
  fs::create_symlink("real", p("setlink/b"));
  EXPECT_EQ(_WriteFilesAtomic({p("setlink/a"), p("setlink/b")}, {"a1\n", "b1\n"}, {"a0\n", "b0\n"}), QZV_FAULT);
  EXPECT_EQ(get(p("setlink/a")), "a0\n");
  EXPECT_EQ(get(p("setlink/real")), "b0\n");
  EXPECT_EQ(entriesOf(p("setlink")), (std::vector<std::string>{"a", "b", "real"}));
}

namespace {
constexpr uid_t k_otherUser = 65534;  // nobody

// Runs the planting steps as the other user in a child process (only system
// calls after the fork); true when every step succeeded.
bool asOtherUser(const std::vector<std::pair<std::string, std::string>>& links,
                 const std::vector<std::pair<std::string, std::string>>& renames) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(k_otherUser) != 0 || ::setuid(k_otherUser) != 0) ::_exit(2);
    for (const auto& [from, to] : renames) {
      if (::rename(from.c_str(), to.c_str()) != 0) ::_exit(3);
    }
    for (const auto& [target, link] : links) {
      if (::symlink(target.c_str(), link.c_str()) != 0) ::_exit(4);
    }
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The swap the hook makes while a write runs: the folder `s_swapFolder` moved
// away and a link to `s_swapTarget` put in its place, by the other user.
struct FolderSwap {
  static inline std::string s_folder, s_target;
  static inline bool s_done = false;
  static bool hook(WholeWriteStep step, const std::string&) {
    if (step == WholeWriteStep::createTemp && !s_done) {
      s_done = asOtherUser({{s_target, s_folder}}, {{s_folder, s_folder + ".moved"}});
    }
    return true;
  }
};
}  // namespace

// Root writes a file beneath its folder while another user owns a folder on the
// way: a link of theirs at the name, on the way, or swapped in for a folder while
// the write runs never leads the write out: root's own file keeps its bytes and
// mode, and nothing (no temporary file) appears in root's folder.
TEST_F(QzvFileSystemTest, AWholeWriteNeverFollowsAnotherUsersLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
  const std::string secret = p("secret");
  put(secret + "/authorized_keys", "root's key\n");
  ASSERT_EQ(::chmod((secret + "/authorized_keys").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
  const std::string cfg = p("cfg");
  struct Row {
    const char* what;
    const char* name;   // written beneath cfg
    const char* link;   // planted beforehand in cfg/user, to the secret folder or file ("" none)
    bool toFolder;
    bool swapWhileWriting;
  };
  const Row rows[] = {
      {"a link at the name", "user/tools.xml", "tools.xml", false, false},
      {"a link on the way", "user/sub/authorized_keys", "sub", true, false},
      {"a folder swapped for a link while the write runs", "user/d/authorized_keys", "", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(cfg);
    fs::create_directories(cfg + "/user/d");
    ASSERT_EQ(::chown((cfg + "/user").c_str(), k_otherUser, k_otherUser), 0);
    ASSERT_EQ(::chown((cfg + "/user/d").c_str(), k_otherUser, k_otherUser), 0);
    if (*row.link != '\0') {
      const std::string target = row.toFolder ? secret : secret + "/authorized_keys";
      ASSERT_TRUE(asOtherUser({{target, cfg + "/user/" + row.link}}, {}));
    }
    FolderSwap::s_folder = cfg + "/user/d";
    FolderSwap::s_target = secret;
    FolderSwap::s_done = false;
    if (row.swapWhileWriting) _SetWholeWriteHook(&FolderSwap::hook);
    const QzvSt st = _WriteFileAtomic(cfg, row.name, "<qzv>\nssh-ed25519 AAAA other@host\n</qzv>\n");
    _SetWholeWriteHook(nullptr);
    if (row.swapWhileWriting) {
      ASSERT_TRUE(FolderSwap::s_done);
      EXPECT_EQ(st, QZV_OK);  // into the folder it opened, now moved away by its owner
      EXPECT_EQ(get(cfg + "/user/d.moved/authorized_keys"), "<qzv>\nssh-ed25519 AAAA other@host\n</qzv>\n");
    } else {
      EXPECT_EQ(st, QZV_FAULT);
    }
    EXPECT_EQ(get(secret + "/authorized_keys"), "root's key\n");
    EXPECT_EQ(fs::status(secret + "/authorized_keys").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entriesOf(secret), std::vector<std::string>{"authorized_keys"});
  }
}

namespace {
// Waits (a few seconds at most) for a log entry that holds both texts.
bool loggedWithBoth(const std::string& a, const std::string& b) {
  const std::string& log = qzv::test::initTestLogger();
  for (int i = 0; i < 500; ++i) {
    for (const auto& e : qzv::test::readLogEntries(log)) {
      if (e.text.find(a) != std::string::npos && e.text.find(b) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
}  // namespace

// The folder-and-name form refuses every name that is not a plain name inside its
// folder, and anything but a regular file at the name, before it writes anything.
TEST_F(QzvFileSystemTest, AWholeWriteBeneathAFolderRefusesNamesOutsideIt) {
  put(p("top/inside/keep.txt"), "kept\n");
  put(p("outside.txt"), "outside\n");
  ::mkfifo(p("top/pipe").c_str(), 0600);
  fs::create_directories(p("top/folder"));
  fs::create_directory_symlink(p("top/inside"), p("top/alias"));
  fs::create_symlink(p("outside.txt"), p("top/link.txt"));
  const std::string top = p("top");
  struct Row {
    std::string name;
    const char* reason;
  };
  const Row rows[] = {
      {"../outside.txt", "\"..\" component"},
      {"inside/../../outside.txt", "\"..\" component"},
      {p("outside.txt"), "absolute path"},
      {"", "names nothing"},
      {"inside/", "names a folder"},
      {std::string("inside/keep.txt\0x", 17), "NUL byte"},
      {"alias/keep.txt", "symbolic link"},
      {"link.txt", "a symbolic link, which is never written through"},
      {"pipe", "not a regular file"},
      {"folder", "is a folder"},
      {"missing/new.txt", "does not exist"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(_WriteFileAtomic(top, row.name, "new\n"), QZV_FAULT);
    // Its own report: one naming this test's folder and the reason (the log holds earlier tests' reports too).
    EXPECT_TRUE(loggedWithBoth(top, row.reason)) << row.reason;
  }
  EXPECT_EQ(get(p("top/inside/keep.txt")), "kept\n");
  EXPECT_EQ(get(p("outside.txt")), "outside\n");
  EXPECT_EQ(entriesOf(top), (std::vector<std::string>{"alias", "folder", "inside", "link.txt", "pipe"}));
  EXPECT_EQ(entriesOf(p("top/inside")), std::vector<std::string>{"keep.txt"});
  ASSERT_EQ(_WriteFileAtomic(top, "inside/keep.txt", "new\n"), QZV_OK);
  EXPECT_EQ(get(p("top/inside/keep.txt")), "new\n");
}

// A file written as it goes is made new in its folder (or appended to), never
// through a link at its name or on the way, never a FIFO waited on; what the
// stream holds reaches the file at flush and close.
TEST_F(QzvFileSystemTest, AFileWrittenAsItGoesIsNeverOpenedThroughALink) {
  put(p("run/old.csv"), "old\n");
  put(p("secret/keys"), "root's\n");
  fs::create_symlink(p("secret/keys"), p("run/link.csv"));
  fs::create_directory_symlink(p("secret"), p("run/up"));
  ASSERT_EQ(::mkfifo(p("run/pipe.csv").c_str(), 0600), 0);
  struct Row {
    const char* name;
    bool append;
    const char* reason;  // nullptr: written
    const char* after;   // the file's text after "a\nb\n" was put and flushed, then "c\n" closed
  };
  const Row rows[] = {
      {"old.csv", false, nullptr, "a\nb\nc\n"},
      {"old.csv", true, nullptr, "a\nb\nc\na\nb\nc\n"},
      {"new.csv", true, nullptr, "a\nb\nc\n"},
      {"link.csv", false, "symbolic link", nullptr},
      {"link.csv", true, "symbolic link", nullptr},
      {"up/keys", false, "symbolic link", nullptr},
      {"pipe.csv", true, "not a regular file", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.append ? " appended" : " new"));
    WrittenFile file;
    std::string why;
    const bool opened = file.open(p("run/") + row.name, row.append, &why);
    if (row.reason != nullptr) {
      EXPECT_FALSE(opened);
      EXPECT_NE(why.find(row.reason), std::string::npos) << why;
      EXPECT_FALSE(file.isOpen());
      continue;
    }
    ASSERT_TRUE(opened) << why;
    file.stream() << "a\nb\n";
    EXPECT_TRUE(file.flush());
    const std::string flushed = get(p("run/") + row.name);  // the flushed part is in the file
    EXPECT_EQ(flushed, std::string(row.after).substr(0, std::string(row.after).size() - 2));
    file.stream() << "c\n";
    EXPECT_TRUE(file.close());
    EXPECT_EQ(get(p("run/") + row.name), row.after);
  }
  EXPECT_EQ(get(p("secret/keys")), "root's\n");
  EXPECT_TRUE(fs::is_symlink(p("run/link.csv")));
}

namespace {
// Puts a link to s_target (or a FIFO, held open by a reader) in place of the file
// s_path just before a file written as it goes is opened.
struct NameSwap {
  static inline std::string s_path, s_target;
  static inline bool s_pipe = false;
  static inline int s_reader = -1;
  static bool hook(WholeWriteStep step, const std::string&) {
    if (step != WholeWriteStep::openWritten) return true;
    ::unlink(s_path.c_str());
    if (!s_pipe) return ::symlink(s_target.c_str(), s_path.c_str()) == 0;
    if (::mkfifo(s_path.c_str(), 0600) != 0) return false;
    s_reader = ::open(s_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return s_reader >= 0;
  }
};
}  // namespace

// What is at the name may change between the look at it and the open: a link (to
// root's file) or a FIFO with a reader put there meanwhile is never opened.
TEST_F(QzvFileSystemTest, AFileWrittenAsItGoesIsNeverOpenedThroughWhatReplacedItsFile) {
  put(p("secret/keys"), "root's\n");
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a FIFO" : "a link");
    fs::remove_all(p("run"));
    put(p("run/log.csv"), "old\n");
    NameSwap::s_path = p("run/log.csv");
    NameSwap::s_target = p("secret/keys");
    NameSwap::s_pipe = pipe;
    NameSwap::s_reader = -1;
    WrittenFile file;
    std::string why;
    _SetWholeWriteHook(&NameSwap::hook);
    const bool opened = file.open(p("run/log.csv"), true, &why);
    _SetWholeWriteHook(nullptr);
    if (NameSwap::s_reader >= 0) ::close(NameSwap::s_reader);
    EXPECT_FALSE(opened);
    EXPECT_NE(why.find(pipe ? "not a regular file" : "symbolic link"), std::string::npos) << why;
    EXPECT_FALSE(file.isOpen());
  }
  EXPECT_EQ(get(p("secret/keys")), "root's\n");
}
