// Reading a plan file or the global variable file as root: never waited on (a
// FIFO is refused at once) and, when the text does not parse, reported with the
// file and the place, never with any of its words (they may be a secret of a file
// its writer could not read).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <string>
#include <vector>

#include "GlobalVarFileIO.h"
#include "PlanFileIO.h"
#include "PlanTestUtil.h"
#include "QzvFileSystem.h"
#include "StartupLogCapture.h"

using namespace qzv;
using namespace qzv::test;

namespace {
const PlanCatalogTable k_none;
}  // namespace

TEST(FileReading, AFifoIsRefusedAtOnceAndAParseErrorQuotesNothing) {
  TempDir dir("file_reading");
  struct Reader {
    const char* name;
    QzvSt (*load)(const std::string& folder);
  };
  const Reader readers[] = {
      {"aPlan.plan",
       [](const std::string& folder) {
         PlanFileIO io;
         io.m_projectDirPath = folder;
         PlanParams plan;
         return io.loadFromFile("aPlan.plan", k_none, &plan);
       }},
      {"globalVars.var",
       [](const std::string& folder) {
         std::vector<ParamConfig> vars;
         return GlobalVarFileIO().loadFromFile(folder, &vars);
       }},
  };
  const std::string secret = "rootOnlyWord5b2d";
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    const std::string file = dir + r.name;
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto load = std::async(std::launch::async, [&] { return r.load(dir.str()); });
    if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the read waits on a FIFO";
      const int w = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    EXPECT_NE(load.get(), QZV_OK);
    ASSERT_EQ(::unlink(file.c_str()), 0);

    ASSERT_EQ(filesystem::_WriteFile(file, secret + " { x: 1 }\n", 0600, true), QZV_OK);
    LogCapture log;
    testing::internal::CaptureStderr();
    EXPECT_NE(r.load(dir.str()), QZV_OK);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.contains("failed to parse file " + file + ": line 1, column ")) << log.text();
    EXPECT_EQ(log.count(secret), 0) << log.text();
    EXPECT_EQ(console.find(secret), std::string::npos) << console;
  }
}

// A plan file or the global variable file that is a link, or past its bound, is not
// read: the load fails and the log says why.
TEST(FileReading, ALinkOrAFilePastTheBoundIsNotRead) {
  TempDir dir("file_reading_refused");
  const std::string folder = dir + "plans/";
  ASSERT_EQ(filesystem::_CreatePath(folder), QZV_OK);
  ASSERT_EQ(filesystem::_CreatePath(dir + "outside"), QZV_OK);
  ASSERT_EQ(GlobalVarFileIO().writeToFile({}, dir + "outside/"), QZV_OK);  // a sound file elsewhere
  ASSERT_EQ(filesystem::_WriteFile(dir + "outside/aPlan.plan", "", 0600, true), QZV_OK);
  struct Reader {
    const char* name;
    std::size_t bound;
    QzvSt (*load)(const std::string& folder);
  };
  const Reader readers[] = {
      {"aPlan.plan", 4u << 20,
       [](const std::string& folder) {
         PlanFileIO io;
         io.m_projectDirPath = folder;
         PlanParams plan;
         return io.loadFromFile("aPlan.plan", k_none, &plan);
       }},
      {"globalVars.var", 10u << 20,
       [](const std::string& folder) {
         std::vector<ParamConfig> vars;
         return GlobalVarFileIO().loadFromFile(folder, &vars);
       }},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    const std::string file = folder + r.name;
    ASSERT_TRUE(filesystem::_FileExists(dir + "outside/" + r.name));
    ASSERT_EQ(::symlink((dir + "outside/" + r.name).c_str(), file.c_str()), 0);
    {
      LogCapture log;
      EXPECT_NE(r.load(folder), QZV_OK);
      EXPECT_TRUE(log.contains("symbolic link")) << log.text();
    }
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(filesystem::_WriteFile(file, "", 0600, true), QZV_OK);
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(r.bound) + 1), 0);  // sparse
    LogCapture log;
    EXPECT_NE(r.load(folder), QZV_OK);
    EXPECT_TRUE(log.contains(std::to_string(r.bound + 1) + " bytes, more than the " + std::to_string(r.bound) +
                             " bytes"))
        << log.text();
    ASSERT_EQ(::unlink(file.c_str()), 0);
  }
}
