// The folders above an IPC path, not only the one that holds it: each of them must
// belong to root or to this program's user, and one that others may write must have
// its sticky bit. Making a folder of another user needs root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "QzvIpcPath.h"
#include "QzvTempDir.h"

namespace {

constexpr uid_t k_other = 65534;  // nobody

}  // namespace

TEST(IpcPath, EveryFolderAboveThePathIsChecked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders of another user";
  struct Case {
    const char* what;
    mode_t above;       // the mode of the folder above the path's own folder
    bool aboveTheirs;   // that folder belongs to another user
    mode_t own;         // the mode of the folder that holds the path
    const char* said;   // the refusal's text; null: the path may be bound
  } cases[] = {
      {"all folders ours", 0755, false, 0755, nullptr},
      {"above: another user's", 0755, true, 0755, "belongs to uid 65534"},
      {"above: all may write, no sticky bit", 0777, false, 0755, "may be changed by other users (mode 0777"},
      {"above: the group may write, no sticky bit", 0775, false, 0755, "may be changed by other users (mode 0775"},
      {"above: all may write, sticky", 01777, false, 0755, nullptr},
      {"above: the group may write, sticky", 01775, false, 0755, nullptr},
      {"own: the group may write, no sticky bit", 0755, false, 0770, "may be changed by other users (mode 0770"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qzv::test::TempDir dir("ipcabove");
    const std::string above = dir + "above", own = above + "/own", path = own + "/ch";
    ASSERT_EQ(::mkdir(above.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(own.c_str(), c.own), 0);
    ASSERT_EQ(::chmod(above.c_str(), c.above), 0);
    if (c.aboveTheirs) {
      ASSERT_EQ(::chown(above.c_str(), k_other, k_other), 0);
    }
    std::string problem;
    const bool bindable = qzv::_IpcPrepareBind("ipc://" + path, &problem);
    if (c.said == nullptr) {
      EXPECT_TRUE(bindable) << problem;
      continue;
    }
    EXPECT_FALSE(bindable);
    const std::string folder = c.own == 0755 ? above : own;
    EXPECT_NE(problem.find("the folder " + folder + " of the IPC path " + path), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "nothing made at the path";
  }
}
