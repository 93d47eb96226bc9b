// The plan files a plan list names, as the database reads them: names inside
// the plans folder only, no link on the way, never waited on, regular and
// bounded, and a file that does not parse is reported without its content.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "CQzvDatabase.h"
#include "HelmsmanApp.h"
#include "HelmsmanTestTree.h"
#include "QzvPlanParser.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

namespace {

class PlanFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    db = CQzvDatabase::getInstance();
    ASSERT_EQ(loadDatabase(*db, tree.specs(), "zarnikConfig.xml"), QZV_OK);
    // A sound plan of another name outside the plans folder.
    std::string outside = readFile(plans() + "demoSquare.plan");
    outside.replace(outside.find("demoSquare"), 10, "outsidePlan");
    std::filesystem::create_directory(tree.root() + "outside");
    writeFile(tree.root() + "outside/outside.plan", outside);
  }
  void TearDown() override { CQzvDatabase::destroyInstance(); }
  std::string plans() const { return db->m_robotData.plans_folder; }
  bool loaded(const std::string& name) const {
    for (const PlanParams& p : db->m_ptParamsSet.m_planParams) {
      if (p.m_planName == name) return true;
    }
    return false;
  }

  SampleTree tree{"helmsman_planfiles"};
  CQzvDatabase* db = nullptr;
};

long maxRssKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

// No entry of a plan list makes the database open anything outside the plans
// folder, through a link, a FIFO (the load answers at once) or a file past the
// bound (refused before it is read: the process does not grow by its size).
TEST_F(PlanFilesTest, EntriesOpenNothingOutsideTheFolderNorAFifoNorAFilePastTheBound) {
  const std::string outsideDir = tree.root() + "outside";
  struct Case {
    const char* what;
    std::string list;        // the plan list's entries after the sample's plan
    void (*plant)(const std::string& plans, const std::string& outsideDir);
    bool loads;              // the load succeeds (without the outside plan)
    const char* reason;      // in the log when it fails
  };
  auto none = [](const std::string&, const std::string&) {};
  const Case cases[] = {
      {"a \"..\" entry", "<plan_file>../../outside/outside.plan</plan_file>", none, false, "\"..\" component"},
      {"an absolute entry", "<plan_file>" + outsideDir + "/outside.plan</plan_file>", none, false, "absolute path"},
      {"a plan folder outside", "<plan_dir>../../outside</plan_dir>", none, false, "\"..\" component"},
      {"an archive folder outside", "<QNX_remote_plan_dir>" + outsideDir + "</QNX_remote_plan_dir>", none, false,
       "absolute path"},
      {"a link on the way", "<plan_file>lnk/outside.plan</plan_file>",
       [](const std::string& plans, const std::string& out) {
         ASSERT_EQ(::symlink(out.c_str(), (plans + "lnk").c_str()), 0);
       },
       false, "symbolic link"},
      {"a link to a folder inside a plan folder", "<plan_dir>user</plan_dir>",
       [](const std::string& plans, const std::string& out) {
         ASSERT_EQ(::symlink(out.c_str(), (plans + "user/out").c_str()), 0);
       },
       true, nullptr},
      {"a FIFO", "<plan_file>pipe.zarn</plan_file>",
       [](const std::string& plans, const std::string&) {
         ASSERT_EQ(::mkfifo((plans + "pipe.zarn").c_str(), 0600), 0);
       },
       false, "it is not a regular file"},
      {"the sample's plan named again", "<plan_file>./demoSquare.plan</plan_file>", none, false,
       "demoSquare.plan] more than once"},
      {"plans past the list's bytes in all", "<plan_dir>big</plan_dir>",
       [](const std::string& plans, const std::string&) {
         std::filesystem::create_directory(plans + "big");
         for (const char* f : {"big/1.plan", "big/2.plan", "big/3.plan", "big/4.plan"}) {
           const int fd = ::open((plans + f).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
           ASSERT_GE(fd, 0);
           ASSERT_EQ(::ftruncate(fd, 4L << 20), 0);
           ::close(fd);
         }
       },
       false, "may hold 16777216 bytes in all"},
      {"a file past the bound", "<plan_file>big.plan</plan_file>",
       [](const std::string& plans, const std::string&) {
         const int fd = ::open((plans + "big.plan").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, 256L << 20), 0);  // sparse: costs the disk nothing
         ::close(fd);
       },
       false, "268435456 bytes, more than the 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant(plans(), outsideDir);
    if (HasFatalFailure()) return;
    writeFile(plans() + "plans.xml", "<?xml version=\"1.0\" ?>\n<plan_file>demoSquare.plan</plan_file>\n" + c.list);
    clearLog();
    const long rssBefore = maxRssKiB();
    auto load = std::async(std::launch::async, [this] { return db->loadPlans(); });
    if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the load waits on the file";
      // Let a reader blocked in the FIFO's open go on, so the test can end.
      const int w = ::open((plans() + "pipe.zarn").c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    const QzvSt st = load.get();
    EXPECT_EQ(st == QZV_OK, c.loads);
    EXPECT_FALSE(loaded("outsidePlan"));
    if (c.reason != nullptr) EXPECT_TRUE(logContains(c.reason)) << "no report with: " << c.reason;
    EXPECT_LT(maxRssKiB() - rssBefore, 64L * 1024) << "the file was read whole";
    for (const char* planted : {"lnk", "user/out", "pipe.zarn", "big.plan"}) std::filesystem::remove(plans() + planted);
    std::filesystem::remove_all(plans() + "big");
  }
}

namespace {
// A gzip-compressed project archive in memory holding the plan text as <name>.plan.
std::string packedProject(const std::string& name, const std::string& planText, std::size_t pad = 0) {
  std::vector<char> out(1u << 20);
  std::size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK);
  const std::string project = "plan_file_name: \"" + name + ".plan\"";
  for (const auto& [entry, text] : {std::pair<std::string, const std::string*>{"Project/" + name + ".proj", &project},
                                    {"Project/" + name + ".plan", &planText}}) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, entry.c_str());
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, 0644);
    archive_entry_set_size(en, static_cast<la_int64_t>(text->size()));
    EXPECT_EQ(archive_write_header(a, en), ARCHIVE_OK);
    EXPECT_EQ(archive_write_data(a, text->data(), text->size()), static_cast<la_ssize_t>(text->size()));
    archive_entry_free(en);
  }
  if (pad > 0) {  // zeros beside the plan
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, "Project/pad.bin");
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, 0644);
    archive_entry_set_size(en, static_cast<la_int64_t>(pad));
    EXPECT_EQ(archive_write_header(a, en), ARCHIVE_OK);
    const std::string zeros(pad, '\0');
    EXPECT_EQ(archive_write_data(a, zeros.data(), zeros.size()), static_cast<la_ssize_t>(pad));
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}
}  // namespace

// The plans a list's files hold are bounded in all as the files are (16777216
// bytes), counted as parsed and, for an archive, as all its entries inflate:
// archives small on disk whose plans, or whose other entries, together inflate
// past it are refused before the one past it is parsed; plain plans filling
// the bound exactly are parsed, and an archive after them is refused.
TEST_F(PlanFilesTest, PlansThatInflatePastTheListsBytesInAllAreRefused) {
  const std::string sample = readFile(plans() + "demoSquare.plan");
  for (const std::string kind : {"plans of 3.5 MiB", "3.5 MiB of zeros beside each plan", "plain plans of 4 MiB"}) {
  SCOPED_TRACE(kind);
  const bool padded = kind == "3.5 MiB of zeros beside each plan";
  const bool plain = kind == "plain plans of 4 MiB";
  std::vector<PlanListFile> files;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "big" + std::to_string(i);
    std::string text = sample;
    text.replace(text.find("demoSquare"), 10, name);
    PlanListFile f;
    if (plain && i < 4) {
      text += "\n# " + std::string((4u << 20) - text.size() - 4, 'x') + "\n";
      ASSERT_EQ(text.size(), 4u << 20);
      f.path = plans() + name + ".plan";
      f.bytes = text;
      files.push_back(std::move(f));
      continue;
    }
    if (!padded && !plain) text += "\n# " + std::string((7u << 19) - text.size(), 'x') + "\n";  // 3.5 MiB with the comment
    f.path = plans() + name + ".zarn";
    f.archive = true;
    f.bytes = packedProject(name, text, padded ? (7u << 19) : 0);
    ASSERT_LT(f.bytes.size(), 256u * 1024u);
    files.push_back(std::move(f));
  }
  const PtParamsSet& set = db->m_ptParamsSet;
  for (const std::size_t n : {4u, 5u}) {
    SCOPED_TRACE(n);
    const std::vector<PlanListFile> some(files.begin(), files.begin() + n);
    std::vector<PlanParams> parsed;
    clearLog();
    const QzvSt st = db->parsePlans(some, set.m_globalVarConfigs, set.m_userCoords, set.m_workCoords, &parsed);
    EXPECT_EQ(st == QZV_OK, n == 4);
    EXPECT_EQ(parsed.size(), n == 4 ? 4u : 0u);
    if (n == 5) {
      EXPECT_TRUE(logContains("cannot parse plan [" + plans() + "big4.zarn]: the plan list's plans hold more than "
                              "16777216 bytes in all"));
    }
  }
  }
}

// A plan file that does not parse (here one only root may read) is reported with
// its path and the place where parsing stopped, never with any of its words: not
// in the log, not on the console.
TEST_F(PlanFilesTest, AParseErrorNamesTheFileAndPlaceNotTheContent) {
  const std::string secret = "rootOnlyToken7c1e";
  const std::string file = plans() + "secret.plan";
  writeFile(file, "\n  " + secret + " { value: 1 }\n");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  writeFile(plans() + "plans.xml", "<?xml version=\"1.0\" ?>\n<plan_file>secret.plan</plan_file>\n");
  clearLog();
  testing::internal::CaptureStderr();
  const QzvSt st = db->loadPlans();
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(st, QZV_FAULT);
  EXPECT_TRUE(logContains("failed to parse file " + file + ": line 2, column ")) << console;
  EXPECT_EQ(logCount(secret), 0);
  EXPECT_EQ(console.find(secret), std::string::npos) << console;
}
