// Plans read out of project archives.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>

#include "PlanFileIO.h"
#include "PlanTestUtil.h"
#include "QzvArchiveFile.h"
#include "StartupLogCapture.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// Builds project archives in temporary folders and checks which of them PlanFileIO turns into a
// plan. makeProject writes a project text and some small plans, then packs them with
// QzvArchiveFile; packWithPad packs the same kind of files again through libarchive, with a block
// of zeros behind them. Loading looks up the plan_file_name key in the project text and reads the
// plan it names, so the tests vary that text, the entry names, the file itself and the inflated
// size. CwdGuard moves the working directory, which the whole process shares, and puts it back at
// the end of its scope.
struct CwdGuard {
  explicit CwdGuard(const std::string& dir) {
    char buf[PATH_MAX];
    // If getcwd fails, "." is kept, and the chdir in the destructor then leaves the process where
    // it is.
    old = ::getcwd(buf, sizeof(buf)) ? buf : ".";
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  // Being a destructor, this also runs when a failed ASSERT returns early from the enclosing
  // function.
  ~CwdGuard() { (void)::chdir(old.c_str()); }
  std::string old;
};

// Packs Project/<project>.proj with the given text and the listed plans into <project>.zarn.
std::string makeProject(const std::string& root, const std::string& project, const std::string& projText,
                        const std::vector<std::string>& planNames, const std::vector<std::string>& extra = {}) {
  // The relative names below resolve against root, so the entries are packed as Project/... and
  // not under the absolute path of the temporary folder.
  CwdGuard cwd(root);
  EXPECT_EQ(filesystem::_CreatePath("Project"), QZV_OK);
  EXPECT_EQ(filesystem::_WriteFileAtomic("Project/" + project + ".proj", projText), QZV_OK);
  std::vector<std::string> files{"Project/" + project + ".proj"};
  PlanFileIO io;
  // With this folder writeToFile(plan, name) creates Project/<name>.plan, the very path added to
  // files below.
  io.m_projectDirPath = "Project/";
  for (const std::string& name : planNames) {
    PlanParams plan;
    plan.m_planName = name;
    plan.m_planNodeConfig = makeNode("rootNode", "Plan", "PLAN");
    plan.m_nodeConfigs.push_back(makeNode("hold", "Hold", "HOLD"));
    EXPECT_EQ(io.writeToFile(plan, name), QZV_OK);
    files.push_back("Project/" + name + ".plan");
  }
  // Extra names are packed as given and resolve against root, so "../outside.txt" refers to a file
  // beside that folder.
  for (const std::string& f : extra) files.push_back(f);
  QzvArchiveFile archive;
  EXPECT_EQ(archive.init(project + ".zarn"), QZV_OK);
  EXPECT_EQ(archive.archiveFiles(files), QZV_OK);
  // root is joined without a separator, so callers must pass it with its trailing slash.
  return root + project + ".zarn";
}

const PlanCatalogTable k_catalog;

// The project's files (as makeProject writes them) packed again as a
// gzip-compressed tar, with an entry of `pad` zero bytes named padName after them.
std::string packWithPad(const std::string& root, const std::string& project, const std::string& planName,
                        const std::string& padName, std::size_t pad) {
  (void)makeProject(root, project, "plan_file_name: \"" + planName + ".plan\"", {planName});
  // This is the path of the archive makeProject has just written; it is overwritten below, and
  // only the files left in Project/ are used from that call.
  const std::string path = root + project + ".zarn";
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  EXPECT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  // Without data, the entry is filled from one 64 KiB block of zeros. Building a 245 MiB string
  // instead would raise the memory peak of the process before loading and hide growth from the
  // bound test.
  auto add = [&](const std::string& name, const std::string* data, std::size_t size) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, name.c_str());
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, 0644);
    // The size must be set before the header is written, since a tar header states the length of
    // the data that follows it.
    archive_entry_set_size(en, static_cast<la_int64_t>(size));
    EXPECT_EQ(archive_write_header(a, en), ARCHIVE_OK);
    const std::string zeros(1 << 16, '\0');
    for (std::size_t done = 0; done < size;) {
      // Given data goes out in one step. Zeros go out in blocks: 4194305 bytes take 64 blocks of
      // 65536 and a last one of 1 byte.
      const std::size_t n = data != nullptr ? size : std::min(zeros.size(), size - done);
      (void)archive_write_data(a, data != nullptr ? data->data() : zeros.data(), n);
      done += n;
    }
    archive_entry_free(en);
  };
  for (const std::string& name : {"Project/" + project + ".proj", "Project/" + planName + ".plan"}) {
    std::string text;
    EXPECT_EQ(filesystem::_ReadFile(root + name, &text), QZV_OK);
    add(name, &text, text.size());
  }
  add(padName, nullptr, pad);
  // Closing flushes the gzip stream and ends the tar, so it must come before the test reads the
  // file back.
  archive_write_close(a);
  archive_write_free(a);
  return path;
}

// On Linux ru_maxrss is the peak resident size in KiB. It never falls, so the difference of two
// readings shows just the growth beyond the earlier peak.
long maxRssKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

TEST(PlanArchive, LoadsThePlanNamedByTheProjectFile) {
  TempDir dir("planarch");
  // Both plans are packed and the text also names B.plan under another key, so the result shows
  // that plan_file_name decides.
  const std::string archive = makeProject(
      dir.str(), "Weld", "name: \"Weld\"\nplan_file_name: \"Weld A.plan\"\nother: \"B.plan\"\n", {"Weld A", "B"});
  PlanFileIO io;
  io.m_projectDirPath = dir.str();
  PlanParams plan;
  ASSERT_EQ(io.loadFromTarFile(archive, k_catalog, &plan), QZV_OK);
  EXPECT_EQ(plan.m_planName, "Weld A");
  // After loading from an archive the path is the project folder as set above, not the path of the
  // archive or of the plan inside it.
  EXPECT_EQ(plan.m_filePath, dir.str());
  ASSERT_EQ(plan.m_nodeConfigs.size(), 1u);
  EXPECT_EQ(plan.m_nodeConfigs[0].m_nodeName, "hold");
}

TEST(PlanArchive, ProjectTextsThatNameNoPlan) {
  TempDir dir("planarchbad");
  struct Case {
    const char* project;
    const char* text;
    const char* message;
  };
  // NoSuffix lacks the quote that closes the name. Earlier has its one .plan name in front of the
  // key, so a search that started at the top of the text would wrongly find B.plan.
  const Case cases[] = {
      {"NoKey", "name: \"x\"\n", "cannot find plan file name in project file [Project/NoKey.proj]"},
      {"NoSuffix", "plan_file_name: \"Weld A.plan\n", "cannot find .plan suffix file decription in project file [Project/NoSuffix.proj]"},
      {"Earlier", "a: \"B.plan\"\nplan_file_name: \"C\"", "cannot find .plan suffix file decription in project file [Project/Earlier.proj]"},
      {"Escape", "plan_file_name: \"../Weld A.plan\"", "is refused"},
      {"Slash", "plan_file_name: \"sub/Weld A.plan\"", "is refused"},
  };
  for (const Case& c : cases) {
    // The plan "Weld A" is packed in each case, so what decides is the project text and not an
    // absent plan.
    const std::string archive = makeProject(dir.str(), c.project, c.text, {"Weld A"});
    PlanFileIO io;
    PlanParams plan;
    LogCapture log;
    EXPECT_NE(io.loadFromTarFile(archive, k_catalog, &plan), QZV_OK) << c.project;
    EXPECT_TRUE(log.contains(c.message)) << c.project << "\n" << log.text();
  }
  // An archive that does not exist leaves the project text empty.
  PlanFileIO io;
  PlanParams plan;
  LogCapture log;
  EXPECT_NE(io.loadFromTarFile(dir + "missing.zarn", k_catalog, &plan), QZV_OK);
  // The project name in the message comes from the archive's file name: missing.zarn leads to
  // Project/missing.proj.
  EXPECT_TRUE(log.contains("cannot find plan file name in project file [Project/missing.proj]"));
}

TEST(PlanArchive, HostileArchiveIsRefusedAndWritesNothing) {
  TempDir dir("planarchhostile");
  const std::string planDir = dir + "plans/";
  ASSERT_EQ(filesystem::_CreatePath(planDir), QZV_OK);
  ASSERT_EQ(filesystem::_WriteFileAtomic(dir + "outside.txt", "x"), QZV_OK);
  // The archive also holds an entry named with "..", packed from inside plans/.
  std::string archive;
  {
    CwdGuard cwd(planDir);
    archive = makeProject(planDir, "Evil", "plan_file_name: \"Weld A.plan\"", {"Weld A"}, {"../outside.txt"});
  }
  // The listing is recursive and taken after packing, so the archive and its source files appear
  // both before and after; a file created by the refused load would be the difference.
  std::vector<std::string> before;
  ASSERT_EQ(filesystem::_ListFiles(dir.str(), &before, true), QZV_OK);
  PlanFileIO io;
  io.m_projectDirPath = planDir;
  PlanParams plan;
  LogCapture log;
  EXPECT_NE(io.loadFromTarFile(archive, k_catalog, &plan), QZV_OK);
  EXPECT_TRUE(log.contains("is refused"));
  std::vector<std::string> after;
  ASSERT_EQ(filesystem::_ListFiles(dir.str(), &after, true), QZV_OK);
  EXPECT_EQ(after, before);
}

// An archive is read only as a regular file in its own folder: one that is a link
// (here to a sound archive elsewhere) or past its bound is not read, and the log says why.
TEST(PlanArchive, AnArchiveThatIsALinkOrPastItsBoundIsNotRead) {
  TempDir dir("planarchlink");
  const std::string outside = dir + "outside/";
  const std::string planDir = dir + "plans/";
  ASSERT_EQ(filesystem::_CreatePath(outside), QZV_OK);
  ASSERT_EQ(filesystem::_CreatePath(planDir), QZV_OK);
  const std::string sound = makeProject(outside, "Weld", "plan_file_name: \"Weld A.plan\"", {"Weld A"});
  PlanFileIO io;
  io.m_projectDirPath = planDir;
  PlanParams plan;
  ASSERT_EQ(io.loadFromTarFile(sound, k_catalog, &plan), QZV_OK);  // the archive itself is sound
  // The link keeps the name Weld.zarn, so the project file looked for inside would still be
  // Project/Weld.proj, and being a link is what sets this case apart from the load above.
  ASSERT_EQ(::symlink(sound.c_str(), (planDir + "Weld.zarn").c_str()), 0);
  const std::string big = planDir + "Big.zarn";
  ASSERT_EQ(filesystem::_WriteFileAtomic(big, ""), QZV_OK);
  // 10 << 20 is 10485760, the bound itself; the one byte added makes this the smallest size that
  // is refused.
  ASSERT_EQ(::truncate(big.c_str(), (10L << 20) + 1), 0);  // sparse: costs the disk nothing
  const struct {
    std::string archive;
    const char* reason;
  } cases[] = {{planDir + "Weld.zarn", "symbolic link"}, {big, "10485761 bytes, more than the 10485760 bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    LogCapture log;
    PlanParams none;
    EXPECT_NE(io.loadFromTarFile(c.archive, k_catalog, &none), QZV_OK);
    EXPECT_TRUE(log.contains("cannot be read: ")) << log.text();
    EXPECT_TRUE(log.contains(c.reason)) << log.text();
  }
}

// All an archive's entries inflate to, together, is bounded by what one plan
// file may hold (4194304 bytes): inflated block by block, the archive is
// refused at the first block past it, however far its entries would inflate,
// and the process does not grow by what they would.
TEST(PlanArchive, WhatAnArchiveInflatesToIsBoundedByOnePlanFile) {
  TempDir dir("planarchbound");
  constexpr std::size_t k_mib = 1u << 20;
  // The first pad stays 64 KiB under 4194304 bytes, which leaves room for the project file and the
  // plan counted with it. One byte past the bound is refused whether the pad is called .bin or
  // .plan.
  const struct {
    const char* pad;
    std::size_t bytes;
    bool loads;
  } cases[] = {
      {"Project/pad.bin", 4 * k_mib - 64 * 1024, true},
      {"Project/pad.bin", 4 * k_mib + 1, false},
      {"Project/pad.plan", 4 * k_mib + 1, false},
      {"Project/pad.bin", 245 * k_mib, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pad) + " " + std::to_string(c.bytes));
    const std::string archive = packWithPad(dir.str(), "Weld", "Weld A", c.pad, c.bytes);
    std::string bytes;
    ASSERT_EQ(filesystem::_ReadFile(archive, &bytes), QZV_OK);
    // Zeros compress so well that even 245 MiB fit in this, so the size on disk says nothing about
    // the inflated size.
    ASSERT_LT(bytes.size(), 512u * 1024u);  // small on disk
    PlanFileIO io;
    io.m_projectDirPath = archive;
    PlanParams plan;
    LogCapture log;
    // Read after packing and after reading the archive, so the memory those took is already part
    // of the peak.
    const long before = maxRssKiB();
    EXPECT_EQ(io.loadFromTarBytes(archive, bytes, k_catalog, &plan) == QZV_OK, c.loads) << log.text();
    // 32 MiB lies far below the 245 MiB of the largest case, so inflating that archive whole in
    // memory would fail here.
    EXPECT_LT(maxRssKiB() - before, 32L * 1024);
    if (c.loads) {
      EXPECT_EQ(plan.m_planName, "Weld A");
    } else {
      EXPECT_TRUE(log.contains("size limit of 4194304 bytes")) << log.text();
    }
  }
}
