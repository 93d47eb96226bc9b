// Project archives: writing pax tar archives and reading single entries,
// with hostile archives refused.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QzvArchiveFile.h"
#include "QzvFileSystem.h"
#include "QzvTempDir.h"
#include "StartupLogCapture.h"

using namespace qzv;

namespace {

// The type and link fields together choose the kind: AE_IFLNK makes a symlink, another type with a
// non-empty link a hardlink, and an empty link a plain entry with data. The defaults let a case
// name only a path and its content.
struct RawEntry {
  RawEntry(std::string n, std::string d, unsigned int t = AE_IFREG, std::string l = "", long m = 1000)
      : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)), mtime(m) {}
  std::string name;
  std::string data;
  unsigned int type;
  std::string link;  // symlink target or hardlink name
  long mtime;
};

// An archive written entry by entry with libarchive, names exactly as given.
void writeRaw(const std::string& path, const std::vector<RawEntry>& entries) {
  // The ASSERT macros return from this helper alone, so a failed write is recorded but the calling
  // test still runs on.
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const RawEntry& e : entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_filetype(en, e.type);
    archive_entry_set_perm(en, 0644);
    archive_entry_set_mtime(en, e.mtime, 0);
    // The symlink case has to come first, because a symlink also has a non-empty link and would
    // otherwise be stored as a hardlink.
    if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(en, e.link.c_str());
    } else if (!e.link.empty()) {
      archive_entry_set_hardlink(en, e.link.c_str());
    } else {
      // A tar header precedes its data and states the length, so the size must be set before the
      // header is written.
      archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
    }
    ASSERT_EQ(archive_write_header(a, en), ARCHIVE_OK);
    if (!e.data.empty()) {
      ASSERT_EQ(archive_write_data(a, e.data.data(), e.data.size()), static_cast<la_ssize_t>(e.data.size()));
    }
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::vector<std::string> listFolder(const std::string& dir) {
  std::vector<std::string> files;
  // Both outputs go to one vector, so files and folders end up in a single list. EXPECT is used
  // because ASSERT cannot return from a function that yields a value.
  EXPECT_EQ(filesystem::_ListFilesAndFolders(dir, &files, &files, true), QZV_OK);
  return files;
}

}  // namespace

TEST(ArchiveFile, WritesPaxTarWithGivenNamesAndMode0644) {
  test::TempWorkDir dir("archwrite");
  ASSERT_EQ(filesystem::_CreatePath("Project"), QZV_OK);
  // The two sources get different modes, 0600 here and 0755 below, so finding 0644 on both entries
  // shows that the mode is not copied from the file.
  ASSERT_EQ(filesystem::_WriteFile("Project/Weld A.plan", std::string("plan text"), 0600, true), QZV_OK);
  ASSERT_EQ(filesystem::_WriteFile("Project/Weld.proj", std::string("plan_file_name: \"Weld A.plan\""), 0755, true), QZV_OK);
  struct stat st {};
  ASSERT_EQ(::stat("Project/Weld A.plan", &st), 0);

  QzvArchiveFile archive;
  ASSERT_EQ(archive.init("Weld.zarn"), QZV_OK);
  ASSERT_EQ(archive.archiveFiles({"Project/Weld.proj", "Project/Weld A.plan"}), QZV_OK);

  // Independent reading with libarchive: a tar (ustar header) holding both files in order.
  std::string raw;
  ASSERT_EQ(filesystem::_ReadFile("Weld.zarn", &raw), QZV_OK);
  // This must hold before the substr below, which throws when its start lies past the end of the
  // string.
  ASSERT_GT(raw.size(), 263u);
  EXPECT_EQ(raw.substr(257, 5), "ustar");
  struct archive* a = archive_read_new();
  archive_read_support_format_all(a);
  ASSERT_EQ(archive_read_open_filename(a, "Weld.zarn", 10240), ARCHIVE_OK);
  struct archive_entry* e = nullptr;
  std::vector<std::string> names;
  // The loop ends on a read error just as on the end of the archive; the comparison of names
  // afterwards catches a list that stopped short.
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    names.push_back(archive_entry_pathname(e));
    EXPECT_EQ(archive_entry_perm(e), 0644u);
    EXPECT_EQ(archive_entry_filetype(e), static_cast<unsigned>(AE_IFREG));
  }
  archive_read_free(a);
  EXPECT_EQ(names, (std::vector<std::string>{"Project/Weld.proj", "Project/Weld A.plan"}));

  std::string text;
  ASSERT_EQ(archive.readArchiveFile("Project/Weld A.plan", &text), QZV_OK);
  EXPECT_EQ(text, "plan text");
  std::int64_t size = -1;
  std::uint32_t mtime = 0;
  ASSERT_EQ(archive.getInfoInArchiveFile("Project/Weld A.plan", &size, &mtime), QZV_OK);
  EXPECT_EQ(size, 9);
  EXPECT_EQ(mtime, static_cast<std::uint32_t>(st.st_mtime));

  // An absolute path is stored as given; our own reader refuses such an archive.
  const std::string abs = dir + "Project/Weld.proj";
  // The static writer needs no init and reports success as 0. The path is absolute because it
  // starts with the temporary folder.
  ASSERT_EQ(QzvArchiveFile::writeArchive("single.tar", abs), 0);
  a = archive_read_new();
  archive_read_support_format_all(a);
  ASSERT_EQ(archive_read_open_filename(a, "single.tar", 10240), ARCHIVE_OK);
  ASSERT_EQ(archive_read_next_header(a, &e), ARCHIVE_OK);
  EXPECT_EQ(std::string(archive_entry_pathname(e)), abs);
  // The project text has 29 characters: 15 for the key with its colon, a space, and 13 for the
  // quoted name. The entry belongs to the reader, so it has to be examined before
  // archive_read_free.
  EXPECT_EQ(archive_entry_size(e), 29);
  archive_read_free(a);
  QzvArchiveFile single;
  ASSERT_EQ(single.init("single.tar"), QZV_OK);
  EXPECT_NE(single.getInfoInArchiveFile(abs, &size, &mtime), QZV_OK);
}

TEST(ArchiveFile, ReadsWholeEntriesAndExactNames) {
  test::TempDir dir("archread");
  std::string big(20000, '\0');
  // Each seventh byte is zero, so a copy that stops at a terminator is noticed. The pattern
  // repeats after 182 bytes, which does not divide the 512-byte tar block, so a lost or repeated
  // block shows up too.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 7 == 0 ? 0 : 'a' + i % 26);
  const std::string path = dir + "p.zarn";
  writeRaw(path, {{"./Project/a.proj", "dot"}, {"Project/big.plan", big}, {"Project/dup", "first", AE_IFREG, "", 100},
                  {"Project/dup", "second!", AE_IFREG, "", 200}});
  QzvArchiveFile archive;
  ASSERT_EQ(archive.init(path), QZV_OK);
  std::string text = "keep";
  // A name that is not found still returns QZV_OK and leaves the output as it was, so the status
  // alone does not tell a caller whether the entry exists. The leading "./" is not stripped for
  // the comparison.
  ASSERT_EQ(archive.readArchiveFile("Project/a.proj", &text), QZV_OK);
  EXPECT_EQ(text, "keep");  // stored as ./Project/a.proj
  ASSERT_EQ(archive.readArchiveFile("Project/big.plan", &text), QZV_OK);
  EXPECT_EQ(text, big);
  // With duplicate names the content comes from the first entry, while getInfoInArchiveFile below
  // reports the last one: 7 bytes for "second!" and time 200.
  ASSERT_EQ(archive.readArchiveFile("Project/dup", &text), QZV_OK);
  EXPECT_EQ(text, "first");
  std::int64_t size = 0;
  std::uint32_t mtime = 0;
  ASSERT_EQ(archive.getInfoInArchiveFile("Project/dup", &size, &mtime), QZV_OK);
  EXPECT_EQ(size, 7);
  EXPECT_EQ(mtime, 200u);
  size = -5;
  ASSERT_EQ(archive.getInfoInArchiveFile("nothing", &size, &mtime), QZV_OK);
  EXPECT_EQ(size, -5);
}

TEST(ArchiveFile, HostileArchivesAreRefused) {
  test::TempDir dir("archhostile");
  const std::string planDir = dir + "plans/";
  ASSERT_EQ(filesystem::_CreatePath(planDir), QZV_OK);
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;
  };
  // Each case places the hostile entry ahead of a harmless Project/a.plan. Asking for the harmless
  // one shows that a single bad entry condemns the whole archive, even when it is not the entry
  // wanted.
  const std::vector<Case> cases = {
      {"parent folder", {{"../evil.plan", "x"}, {"Project/a.plan", "ok"}}},
      {"nested parent", {{"Project/../../evil.plan", "x"}, {"Project/a.plan", "ok"}}},
      {"absolute", {{"/tmp/evil.plan", "x"}, {"Project/a.plan", "ok"}}},
      {"symlink", {{"Project/link", "", AE_IFLNK, "/etc/passwd"}, {"Project/a.plan", "ok"}}},
      {"hardlink", {{"Project/x", "x"}, {"Project/hard", "", AE_IFREG, "Project/x"}, {"Project/a.plan", "ok"}}},
  };
  // Taken once the plans folder exists and before any archive is written, so the final comparison
  // holds only if each archive made below is removed again.
  const std::vector<std::string> before = listFolder(dir.str());
  for (const Case& c : cases) {
    const std::string path = planDir + "hostile.zarn";
    writeRaw(path, c.entries);
    QzvArchiveFile archive;
    ASSERT_EQ(archive.init(path), QZV_OK);
    std::string text = "untouched";
    LogCapture log;
    EXPECT_NE(archive.readArchiveFile("Project/a.plan", &text), QZV_OK) << c.what;
    EXPECT_EQ(text, "untouched") << c.what;
    EXPECT_TRUE(log.contains("is refused")) << c.what << log.text();
    (void)filesystem::_RemoveFile(path);
  }
  // Names asked for are held to the same rule.
  writeRaw(planDir + "ok.zarn", {{"Project/a.plan", "ok"}});
  QzvArchiveFile ok;
  ASSERT_EQ(ok.init(planDir + "ok.zarn"), QZV_OK);
  std::string text;
  // The archive itself is well formed, so the refusal comes from the requested name. A mere miss
  // would return QZV_OK, which is how the two outcomes are told apart.
  EXPECT_NE(ok.readArchiveFile("../a.plan", &text), QZV_OK);
  EXPECT_NE(ok.readArchiveFile("/Project/a.plan", &text), QZV_OK);
  (void)filesystem::_RemoveFile(planDir + "ok.zarn");
  EXPECT_EQ(listFolder(dir.str()), before);  // nothing written anywhere
}

TEST(ArchiveFile, TruncatedEntryEndsWithAnError) {
  test::TempDir dir("archtrunc");
  const std::string path = dir + "t.zarn";
  writeRaw(path, {{"Project/big.plan", std::string(20000, 'b')}});
  std::string raw;
  ASSERT_EQ(filesystem::_ReadFile(path, &raw), QZV_OK);
  // The cuts keep 10536 and 2048 bytes, both less than the 20000 bytes of data, so the entry
  // starts but cannot be complete. Part of it is readable, yet the output must stay untouched.
  for (std::size_t keep : {std::size_t{1536 + 9000}, std::size_t{1536 + 512}}) {
    ASSERT_EQ(filesystem::_WriteFile(path, raw.substr(0, keep), 0644, true), QZV_OK);
    QzvArchiveFile archive;
    ASSERT_EQ(archive.init(path), QZV_OK);
    std::string text = "untouched";
    LogCapture log;
    EXPECT_NE(archive.readArchiveFile("Project/big.plan", &text), QZV_OK);
    EXPECT_EQ(text, "untouched");
    EXPECT_TRUE(log.contains("Project/big.plan")) << log.text();
  }
}

TEST(ArchiveFile, FailuresAndFileKinds) {
  test::TempDir dir("archfail");
  LogCapture log;
  QzvArchiveFile archive;
  EXPECT_NE(archive.init(""), QZV_OK);
  EXPECT_TRUE(log.contains("target tar package file name is empty."));
  // This relies on the failed init above having left the object without a target name.
  EXPECT_NE(archive.archiveFile(dir + "x"), QZV_OK);
  EXPECT_TRUE(log.contains("The target archive file name is not initialized."));
  // Init accepts a file that does not exist, since the same object may be about to create it; the
  // failure appears only when reading opens the file.
  ASSERT_EQ(archive.init(dir + "missing.zarn"), QZV_OK);
  std::string text;
  EXPECT_NE(archive.readArchiveFile("a", &text), QZV_OK);
  EXPECT_TRUE(log.contains("archive file open failed."));

  // A failed write keeps the previous archive and leaves no temporary file.
  const std::string file = dir + "a.txt";
  ASSERT_EQ(filesystem::_WriteFile(file, std::string("abc"), 0644, true), QZV_OK);
  ASSERT_EQ(archive.init(dir + "out.zarn"), QZV_OK);
  ASSERT_EQ(archive.archiveFile(file), QZV_OK);
  std::string good;
  ASSERT_EQ(filesystem::_ReadFile(dir + "out.zarn", &good), QZV_OK);
  // The first file is valid and the second is missing, so the failure is not down to the whole
  // list being bad. The archive written before must survive byte for byte.
  EXPECT_NE(archive.archiveFiles({file, dir + "gone.txt"}), QZV_OK);
  std::string after;
  ASSERT_EQ(filesystem::_ReadFile(dir + "out.zarn", &after), QZV_OK);
  EXPECT_EQ(after, good);
  // The two are a.txt and out.zarn; a leftover temporary file would make three. The fifo is
  // created later so that it does not disturb this count.
  EXPECT_EQ(listFolder(dir.str()).size(), 2u);

  log.clear();
  EXPECT_EQ(QzvArchiveFile::getFileType(file.c_str()), 0);
  EXPECT_TRUE(log.contains("file type = regular file"));
  EXPECT_EQ(QzvArchiveFile::getFileType(dir.str().c_str()), 1);
  ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0644), 0);
  EXPECT_EQ(QzvArchiveFile::getFileType((dir + "fifo").c_str()), 4);
  EXPECT_EQ(QzvArchiveFile::getFileType((dir + "none").c_str()), 7);
}

namespace {

// A compressed archive whose entries inflate far beyond their stored size.
// zip: entries streamed without a stated size (sizes only after the data); the
// central directory states them, unless streamed: its end record then points
// nowhere, so the entries are read one after the other with no size known.
void writeBomb(const std::string& path, bool zip, const std::vector<std::pair<std::string, std::size_t>>& entries,
               bool streamed = false) {
  struct archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  // Zero bytes compress by a factor of about a thousand, so even 40 MiB stays below the 64 KiB
  // checked by the test.
  const std::string chunk(1 << 16, '\0');
  for (const auto& [name, size] : entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, name.c_str());
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, 0644);
    if (!zip) archive_entry_set_size(en, static_cast<la_int64_t>(size));
    ASSERT_EQ(archive_write_header(a, en), ARCHIVE_OK);
    for (std::size_t done = 0; done < size;) {
      // The last piece may be shorter: 900 KiB is 14 chunks of 65536 bytes plus 4096.
      const std::size_t n = std::min(chunk.size(), size - done);
      ASSERT_EQ(archive_write_data(a, chunk.data(), n), static_cast<la_ssize_t>(n));
      done += n;
    }
    archive_entry_free(en);
  }
  // Closing writes the zip's central directory and end record, so it must happen before the file
  // is read back and patched.
  archive_write_close(a);
  archive_write_free(a);
  if (streamed) {
    std::string bytes;
    ASSERT_EQ(filesystem::_ReadFile(path, &bytes), QZV_OK);
    // The search runs from the back because the end record is the last structure in the file.
    const std::size_t end = bytes.rfind("PK\x05\x06");
    ASSERT_NE(end, std::string::npos);
    // The bytes are little-endian 0x00ffffff, about 16 MiB and far past the end of the file. The
    // explicit length of 4 keeps the final zero byte; without it three bytes would replace four
    // and shift the rest.
    bytes.replace(end + 16, 4, std::string("\xff\xff\xff\x00", 4));  // the central directory's offset
    ASSERT_EQ(filesystem::_WriteFile(path, bytes, 0644, true), QZV_OK);
  }
}

}  // namespace

TEST(ArchiveFile, InflationBombsAreRefusedWithinTheLimits) {
  test::TempDir dir("archbomb");
  const std::string path = dir + "bomb.zarn";
  constexpr std::size_t k_mib = 1 << 20;
  struct Case {
    const char* what;
    bool zip;
    std::vector<std::pair<std::string, std::size_t>> entries;
    // Matched as a part of the log text. The 40 MiB case leaves the number out, so either limit
    // may be the one that stops it.
    const char* refusal;  // empty: read succeeds
    bool streamed = false;
  };
  // Three entries of 900 KiB each pass the 1024 KiB entry limit but total 2700 KiB, over the 2048
  // KiB archive limit. Where Project/a.plan comes first, the read must still go through the later
  // entries before handing out a result. Two entries of 1024 KiB hit both limits exactly and are
  // accepted, so the limits are inclusive.
  const std::vector<Case> cases = {
      {"tar.gz entry over the entry limit", false, {{"Project/a.plan", 1536 * 1024}}, "entry size limit of 1048576"},
      {"zip entry without stated size", true, {{"Project/a.plan", 1536 * 1024}}, "entry size limit of 1048576"},
      {"tar.gz entry far over both limits", false, {{"Project/a.plan", 40 * k_mib}}, "size limit of"},
      {"tar.gz entries over the archive limit", false,
       {{"Project/x.plan", 900 * 1024}, {"Project/y.plan", 900 * 1024}, {"Project/z.plan", 900 * 1024},
        {"Project/a.plan", 10}},
       "archive size limit of 2097152"},
      {"zip entries over the archive limit", true,
       {{"Project/a.plan", 10}, {"Project/x.plan", 900 * 1024}, {"Project/y.plan", 900 * 1024}, {"Project/z.plan", 900 * 1024}},
       "archive size limit of 2097152"},
      {"tar.gz within both limits", false, {{"Project/x.plan", 900 * 1024}, {"Project/a.plan", 1024 * 1024}}, ""},
      {"zip at both limits", true, {{"Project/x.plan", 1024 * 1024}, {"Project/a.plan", 1024 * 1024}}, ""},
      {"zip streamed, entry over the entry limit", true, {{"Project/a.plan", 1536 * 1024}}, "entry size limit of 1048576",
       true},
      {"zip streamed, entries over the archive limit", true,
       {{"Project/a.plan", 10}, {"Project/x.plan", 900 * 1024}, {"Project/y.plan", 900 * 1024}, {"Project/z.plan", 900 * 1024}},
       "archive size limit of 2097152", true},
      {"zip streamed within both limits", true, {{"Project/x.plan", 900 * 1024}, {"Project/a.plan", 1024 * 1024}}, "", true},
  };
  for (const Case& c : cases) {
    writeBomb(path, c.zip, c.entries, c.streamed);
    // A fatal failure inside writeBomb leaves only that helper, so the test has to stop itself
    // here rather than read an incomplete archive.
    if (HasFatalFailure()) return;
    std::string stored;
    ASSERT_EQ(filesystem::_ReadFile(path, &stored), QZV_OK);
    EXPECT_LT(stored.size(), 64u * 1024u) << c.what;  // the file on disk stays small
    QzvArchiveFile archive;
    ASSERT_EQ(archive.init(path), QZV_OK);
    ASSERT_EQ(archive.setSizeLimits(k_mib, 2 * k_mib), QZV_OK);
    std::string text = "untouched";
    LogCapture log;
    const QzvSt st = archive.readArchiveFile("Project/a.plan", &text);
    if (*c.refusal == '\0') {
      EXPECT_EQ(st, QZV_OK) << c.what << log.text();
      // In each case that succeeds, Project/a.plan holds exactly 1 MiB.
      EXPECT_EQ(text.size(), 1024u * 1024u) << c.what;
    } else {
      EXPECT_NE(st, QZV_OK) << c.what;
      EXPECT_EQ(text, "untouched") << c.what;
      EXPECT_TRUE(log.contains(c.refusal)) << c.what << ": " << log.text();
    }
    (void)filesystem::_RemoveFile(path);
  }
}

TEST(ArchiveFile, SizeLimitsHaveDefaultsAndRefuseZero) {
  QzvArchiveFile archive;
  EXPECT_EQ(archive.maxEntrySize(), 64u << 20);
  EXPECT_EQ(archive.maxArchiveSize(), 256u << 20);
  EXPECT_NE(archive.setSizeLimits(0, 10), QZV_OK);
  EXPECT_NE(archive.setSizeLimits(10, 0), QZV_OK);
  // The second refused call offered 10 as entry limit; the unchanged default shows that nothing is
  // stored when either value is zero.
  EXPECT_EQ(archive.maxEntrySize(), 64u << 20);
}
