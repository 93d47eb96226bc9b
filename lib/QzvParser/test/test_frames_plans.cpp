/*
 * Runs the coordinate frame, plan index and plan list parsers on small XML files written into a
 * temporary directory, then checks the returned status, the filled output and the text that
 * reached the log. Plan loading goes through a fake loader passed to the parser's templates, so
 * the contents of the plan files do not matter there; the size, link and FIFO tests instead call
 * the step that reads the listed files as bytes. The log is shared state, so a test clears it
 * before the calls whose messages it looks for. Many paths are built by joining onto a base that
 * already ends in a slash, and expected paths are compared as exact strings.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "ParserTestUtil.h"
#include "QzvCoordFrameParser.h"
#include "QzvPlanIndexParser.h"
#include "QzvPlanParser.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// The three texts go into the XML unescaped, so a caller can pass odd names such as "F2 extra" but
// not markup characters. Orientation is three angles in degrees about X, Y and Z: "0 0 90" is a
// quarter turn about Z.
std::string frame(const std::string& name, const std::string& pos, const std::string& ori) {
    return "<coordinate_frame><name>" + name + "</name><absolute_position>" + pos +
           "</absolute_position><absolute_orientation>" + ori + "</absolute_orientation></coordinate_frame>";
}

// A plan loader that records what it was asked to load.
struct FakePlan {
    std::string path;
    bool archive = false;
};
// Stands in for the loader type the plan templates take; it needs the same four methods with these
// signatures. It never opens the path, so a test can list plans that are not on disk.
struct FakeLoader {
    // Only loadFromFile compares against this path; an archive load succeeds whatever it holds.
    std::string failOn;
    QzvSt loadFromFile(const std::string& path, FakePlan* plan) {
        plan->path = path;
        return path == failOn ? QZV_FAULT : QZV_OK;
    }
    QzvSt loadFromTarFile(const std::string& path, FakePlan* plan) {
        plan->path = path;
        plan->archive = true;
        return QZV_OK;
    }
    // Keeps what follows the last slash, so ".../d/z.plan" becomes "name:z.plan". With no slash,
    // rfind gives npos, npos + 1 wraps to 0 and the whole path is kept.
    std::string planName(const FakePlan& p) const { return "name:" + p.path.substr(p.path.rfind('/') + 1); }
    std::string planDesc(const FakePlan&) const { return "desc"; }
};

}  // namespace

TEST(CoordFrameParser, ReadFirstWinsAndWriteBack) {
    TmpDir dir("frames");
    // Four frames for two results: the second F1 must lose to the first, "F2 extra" is keyed by
    // its first word, and the frame without position and orientation is skipped without failing
    // the read.
    writeText(dir + "user.xml", "<qzv><keep>x</keep>" + frame("F1", "1 2 3", "0 0 90") + frame("F1", "9 9 9", "0 0 0") +
                                    frame("F2 extra", "0 0 0", "90 0 0") + "<coordinate_frame><name>broken</name>"
                                    "</coordinate_frame></qzv>");
    QzvCoordFrameParser p;
    std::map<std::string, QzvCoordinate> frames;
    // Seeds the output map to show that parsing adds to it rather than clearing it, unlike the
    // plan index map, which starts afresh at each parse.
    frames["F2"].coordRef = "OLD";
    ASSERT_EQ(p.parseCoordinateConfig(dir + "user.xml", &frames), QZV_OK);
    ASSERT_EQ(frames.size(), 2u);
    const QzvCoordinate& f1 = frames.at("F1");
    EXPECT_EQ(f1.frame.m_pos, Eigen::Vector3d(1, 2, 3));
    // The rotation is compared with isApprox because the cosine of M_PI / 2 is not exactly zero in
    // floating point; the position comes from whole numbers and can be compared exactly.
    EXPECT_TRUE(f1.frame.m_rot.isApprox(Eigen::Matrix3d(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()))));
    EXPECT_EQ(f1.coordType, CoordinateType::WORLD);
    EXPECT_EQ(f1.coordRef, "WORLD_ORIGIN");
    EXPECT_EQ(frames.at("F2").coordRef, "OLD");  // an entry already in the map stays

    // F2 was shielded by the seeded entry above, so its parsed rotation can only be checked with
    // an empty map.
    std::map<std::string, QzvCoordinate> fresh;
    ASSERT_EQ(p.parseCoordinateConfig(dir + "user.xml", &fresh), QZV_OK);
    EXPECT_TRUE(fresh.at("F2").frame.m_rot.isApprox(Eigen::Matrix3d(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()))));

    QzvCoordinate c;
    c.frame.m_pos = Eigen::Vector3d(0.1, 0.25, 1);
    // The first argument is the turn about Z, yet the file stores angles in X, Y, Z order, so the
    // 45 given first is expected last, as "0.000 0.000 45.000".
    c.frame.setUserEulerAngleZYX(45, 0, 0);
    ASSERT_EQ(p.writeCoordinateConfig(dir + "user.xml", {{"W one", c}}), QZV_OK);
    TiXmlDocument doc(dir + "user.xml");
    ASSERT_TRUE(doc.LoadFile());
    // Writing replaces the coordinate_frame elements and leaves other children of the root alone:
    // "keep" survives, while the frames from the earlier text are gone and just one remains.
    EXPECT_NE(doc.RootElement()->FirstChildElement("keep"), nullptr);
    const TiXmlElement* written = doc.RootElement()->FirstChildElement("coordinate_frame");
    const std::string raw = readText(dir + "user.xml");
    // Pins the exact text form: three decimals for each number and a space after each one,
    // including the last.
    EXPECT_NE(raw.find("<absolute_position>0.100 0.250 1.000 </absolute_position>"), std::string::npos) << raw;
    EXPECT_NE(raw.find("<absolute_orientation>0.000 0.000 45.000 </absolute_orientation>"), std::string::npos);
    EXPECT_EQ(written->NextSiblingElement("coordinate_frame"), nullptr);
    fresh.clear();
    ASSERT_EQ(p.parseCoordinateConfig(dir + "user.xml", &fresh), QZV_OK);
    EXPECT_EQ(fresh.count("W"), 1u);  // read back under its first word

    ASSERT_EQ(p.writeCoordinateConfig(dir + "user.xml", {}), QZV_OK);
    writeText(dir + "noroot.xml", "<other/>");
    clearLog();
    // A file without the expected root counts as a file with no frames when read, but writing to
    // it fails, since there is no qzv element to put the frames under.
    EXPECT_EQ(p.parseCoordinateConfig(dir + "noroot.xml", &fresh), QZV_OK);
    EXPECT_TRUE(logContains("did not define any coordinate frames"));
    EXPECT_EQ(p.writeCoordinateConfig(dir + "noroot.xml", {}), QZV_FAULT);
    EXPECT_TRUE(logContains("failed to load qzv"));
    EXPECT_EQ(p.parseCoordinateConfig(dir + "missing.xml", &fresh), QZV_FAULT);
    EXPECT_TRUE(logContains("Could not open coordinate frame file"));
}

// Covers the accepted index range of 1 to 255, the refusal of repeats, and saving, which rewrites
// the plan entries of an existing file.
TEST(PlanIndexParser, RangesRepeatsAndSavedOrder) {
    TmpDir dir("planindex");
    QzvPlanIndexParser p;
    // The stale entry must be gone after the first case, whose list is empty and whose expected
    // size is 0; this shows that a parse clears the map before filling it.
    std::map<std::int32_t, std::string> m{{99, "stale"}};
    auto entry = [](const std::string& i, const std::string& n) {
        return "<plan><index>" + i + "</index><plan_name>" + n + "</plan_name></plan>";
    };
    // The expected size is checked on failure too: entries read before the bad one stay in the
    // map. With 7 given twice, "A" is already stored when the second 7 is refused, so the size is
    // 1.
    struct Case { std::string body; QzvSt st; std::size_t size; const char* msg; };
    const Case cases[] = {
        {"", QZV_OK, 0, ""},
        {entry("1", "A") + entry("255", "Pick and place"), QZV_OK, 2, ""},
        {entry("0", "A"), QZV_FAULT, 0, "The plan index 0 is out of range!"},
        {entry("256", "A"), QZV_FAULT, 0, "The plan index 256 is out of range!"},
        {entry("-1", "A"), QZV_FAULT, 0, "The plan index -1 is out of range!"},
        {entry("x", "A"), QZV_FAULT, 0, "The plan index 0 is out of range!"},
        {entry("7", "A") + entry("7", "B"), QZV_FAULT, 1, "The plan index 7 repeated!"},
        {"<plan><plan_name>A</plan_name></plan>", QZV_FAULT, 0, "failed to load index"},
    };
    for (const Case& c : cases) {
        writeText(dir + "idx.xml", "<root>" + c.body + "</root>");
        clearLog();
        EXPECT_EQ(p.parsePlanIndexMap(dir + "idx.xml", &m), c.st) << c.body;
        EXPECT_EQ(m.size(), c.size) << c.body;
        // An empty message means that nothing is asserted about the log, not that the log must be
        // empty.
        if (*c.msg) { EXPECT_TRUE(logContains(c.msg)) << c.msg; }
    }
    writeText(dir + "idx.xml", "<root>" + entry("255", "Pick and place") + "</root>");
    ASSERT_EQ(p.parsePlanIndexMap(dir + "idx.xml", &m), QZV_OK);
    // The name is cut at its first blank, so "Pick and place" is read as "Pick".
    EXPECT_EQ(m.at(255), "Pick");

    writeText(dir + "idx.xml", "<?xml version=\"1.0\" ?><root><other>o</other>" + entry("1", "a") + entry("2", "b") +
                                   entry("3", "c") + entry("4", "d") + entry("5", "e") + "</root>");
    // Five old entries shrink to the two given. If any of the old ones were left behind, the
    // comparison with the whole map further down would fail.
    ASSERT_EQ(p.savePlanIndexMap(dir + "idx.xml", {{3, "three"}, {1, "one"}}), QZV_OK);
    TiXmlDocument doc(dir + "idx.xml");
    ASSERT_TRUE(doc.LoadFile());
    const TiXmlElement* first = doc.RootElement()->FirstChildElement();
    EXPECT_STREQ(first->Value(), "other");
    // The plan with index 1 directly follows "other", although 3 is given first here: std::map
    // iterates by ascending key, and the entries are written in that order.
    EXPECT_EQ(_ElementText(first->NextSiblingElement()->FirstChildElement("index")), "1");
    ASSERT_EQ(p.parsePlanIndexMap(dir + "idx.xml", &m), QZV_OK);
    EXPECT_EQ(m, (std::map<std::int32_t, std::string>{{1, "one"}, {3, "three"}}));

    // An index map the reader would refuse is never written.
    const std::string before = readText(dir + "idx.xml");
    // One bad map for each rule: an index below the range, one above it, a name that would come
    // back as just its first word, and an empty name. Comparing the file's text shows that the
    // refusal comes before anything is written.
    for (const auto& bad : {std::map<std::int32_t, std::string>{{0, "zero"}}, {{256, "big"}}, {{4, "two words"}},
                            {{5, ""}}}) {
        EXPECT_EQ(p.savePlanIndexMap(dir + "idx.xml", bad), QZV_FAULT);
        EXPECT_EQ(readText(dir + "idx.xml"), before);
    }
    // Saving updates a file that exists; it does not create one.
    EXPECT_EQ(p.savePlanIndexMap(dir + "none.xml", {{1, "a"}}), QZV_FAULT);
}

// Covers which files a list collects, in what order, and which of the two loader methods each one
// is sent to.
TEST(PlanParser, CollectedOrderAndArchives) {
    TmpDir dir("planlist");
    ASSERT_EQ(qzv::filesystem::_CreatePath(dir + "plans/sub"), QZV_OK);
    ASSERT_EQ(qzv::filesystem::_CreatePath(dir + "remote/x.zarn.d"), QZV_OK);
    for (const char* f : {"plans/b.plan", "plans/a.plan", "plans/sub/c.plan", "plans/notes.plan.txt", "plans/x.txt",
                          "single.plan", "remote/p2.zarn", "remote/p1.zarn", "remote/x.zarn.d/inner.plan"}) {
        writeText(dir + f, "x");
    }
    // The directory entry stands before the file entry so that the result shows the order is fixed
    // by kind: single files, then plan folders, then the remote folder. The value "single.plan
    // other" is cut at the blank, and the plan_file inside "wrap" is not collected because only
    // top-level elements count.
    writeText(dir + "plans.xml", "<?xml version=\"1.0\" ?><plan_dir>plans</plan_dir><plan_file>single.plan other"
                                 "</plan_file><QNX_remote_plan_dir>" + (dir + "remote") + "</QNX_remote_plan_dir>"
                                 "<wrap><plan_file>hidden.plan</plan_file></wrap>");
    QzvPlanParser p;
    std::vector<std::string> paths;
    ASSERT_EQ(p.getPlanFilePath(dir + "plans.xml", dir.str(), &paths), QZV_OK);
    // Files are taken by their names' ends: "notes.plan.txt" is no plan, and a plan
    // in a folder named "x.zarn.d" is no archive.
    const std::vector<std::string> expected{dir + "single.plan",      dir + "plans/a.plan",   dir + "plans/b.plan",
                                            dir + "plans/sub/c.plan", dir + "remote/p1.zarn", dir + "remote/p2.zarn"};
    EXPECT_EQ(paths, expected);

    FakeLoader loader;
    // Starts with 20 elements so that the size check proves the old contents are replaced: 6
    // remain, not 26.
    std::vector<FakePlan> plans(20);
    ASSERT_EQ(p.parsePlanList(dir + "plans.xml", dir.str(), loader, &plans), QZV_OK);
    ASSERT_EQ(plans.size(), expected.size());
    EXPECT_FALSE(plans[0].archive);
    EXPECT_FALSE(plans[3].archive);
    // Index 4 is remote/p1.zarn, the first archive in the expected order. Loading it sets the
    // flag, while the ".plan" files before it go through loadFromFile.
    EXPECT_TRUE(plans[4].archive);

    // One plan that fails to load makes the whole call fail, even though the other files would
    // load.
    loader.failOn = dir + "plans/b.plan";
    clearLog();
    EXPECT_EQ(p.parsePlanList(dir + "plans.xml", dir.str(), loader, &plans), QZV_FAULT);

    writeText(dir + "decl.xml", "<?xml version=\"1.0\" ?>");
    clearLog();
    // A list with no entries is valid and yields no plans. The missing remote directory entry is
    // only reported in the log.
    ASSERT_EQ(p.parsePlanList(dir + "decl.xml", dir.str(), loader, &plans), QZV_OK);
    EXPECT_TRUE(plans.empty());
    EXPECT_TRUE(logContains("cannot find the remote directory [QNX_remote_plan_dir]"));
    // This folder does not exist but lies inside the list's folder, so it is not refused as
    // outside: the read reports it and carries on.
    writeText(dir + "gone.xml", "<QNX_remote_plan_dir>" + (dir + "no/such/dir") + "</QNX_remote_plan_dir>");
    clearLog();
    ASSERT_EQ(p.parsePlanList(dir + "gone.xml", dir.str(), loader, &plans), QZV_OK);
    EXPECT_TRUE(logContains("cannot find the directory [" + (dir + "no/such/dir]")));
    // The plan type has to be spelled out because it cannot be deduced from nullptr. A null output
    // is answered with a fault rather than dereferenced.
    EXPECT_EQ(p.parsePlanList<FakePlan>(dir + "plans.xml", dir.str(), loader, nullptr), QZV_FAULT);
    EXPECT_EQ(p.parsePlanList(dir + "nolist.xml", dir.str(), loader, &plans), QZV_FAULT);
}

// A plan folder that lies below a folder whose name holds ".plan" (a run folder
// "rows.plansxml"): its plans are the files whose names end in ".plan", and a
// ".keep" beside them is none.
TEST(PlanParser, APlanFolderBelowAPathHoldingDotPlanTakesOnlyPlans) {
    // The directory name itself holds both ".plan" and ".zarn", so a search anywhere in the path
    // would match every file below it.
    TmpDir dir("rows.plansxml.zarnx");
    const std::string base = dir + "specs/plans/";
    ASSERT_EQ(qzv::filesystem::_CreatePath(base + "user"), QZV_OK);
    for (const char* f : {"user/.keep", "user/a.plan", "demo.plan"}) writeText(base + f, "x");
    writeText(base + "plans.xml", "<plan_file>demo.plan</plan_file><plan_dir>user</plan_dir>");
    std::vector<std::string> paths;
    ASSERT_EQ(QzvPlanParser().getPlanFilePath(base + "plans.xml", base, &paths), QZV_OK);
    EXPECT_EQ(paths, (std::vector<std::string>{base + "demo.plan", base + "user/a.plan"}));
    // ".zarn" in a folder on the way makes no plan an archive.
    FakeLoader loader;
    std::vector<FakePlan> plans;
    ASSERT_EQ(QzvPlanParser().parsePlanList(base + "plans.xml", base, loader, &plans), QZV_OK);
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_FALSE(plans[0].archive || plans[1].archive);
}

// A plan list's entries name files and folders inside the list's folder: one that
// names something outside is refused, by the file service before it stores the list
// and when the list is read.
TEST(PlanParser, APlanListNamingFilesOutsideItsFolderIsRefused) {
    TmpDir dir("planlist_outside");
    const std::string base = dir.str();
    ASSERT_EQ(qzv::filesystem::_CreatePath(base + "user"), QZV_OK);
    ASSERT_EQ(qzv::filesystem::_CreatePath(base + "remote"), QZV_OK);
    writeText(base + "a.plan", "x");
    // Each list is judged twice, as text by planListRefusal and as a file by getPlanFilePath, and
    // both must agree. A remote folder may be an absolute path as long as it lies inside the base,
    // whereas a plan_file may not be absolute at all. In "user/../../up" the first ".." returns to
    // the base and the second leaves it.
    const struct {
        std::string list;
        const char* refusal;  // nullptr: may be stored and is read
    } cases[] = {
        {"<plan_file>a.plan</plan_file><plan_dir>user</plan_dir>", nullptr},
        {"<plan_dir>.</plan_dir>", nullptr},
        {"<QNX_remote_plan_dir>" + base + "remote</QNX_remote_plan_dir>", nullptr},
        {"<plan_file>../x.plan</plan_file>", "<plan_file> [../x.plan] is refused"},
        {"<plan_file>/etc/x.plan</plan_file>", "<plan_file> [/etc/x.plan] is refused: it is an absolute path"},
        {"<plan_dir>user/../../up</plan_dir>", "<plan_dir> [user/../../up] is refused"},
        {"<QNX_remote_plan_dir>/tmp/remote</QNX_remote_plan_dir>", "<QNX_remote_plan_dir> [/tmp/remote] is refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const std::string why = QzvPlanParser::planListRefusal(c.list, base);
        writeText(base + "plans.xml", c.list);
        std::vector<std::string> paths;
        clearLog();
        const QzvSt st = QzvPlanParser().getPlanFilePath(base + "plans.xml", base, &paths);
        if (c.refusal == nullptr) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(st, QZV_OK);
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
            EXPECT_EQ(st, QZV_FAULT);
            EXPECT_TRUE(logContains(c.refusal));
            // A refused list hands out no paths, so a caller never sees part of one.
            EXPECT_TRUE(paths.empty());
        }
    }
    // An empty answer therefore does not prove that the text is well-formed XML; the caller still
    // has to handle a failed load.
    EXPECT_EQ(QzvPlanParser::planListRefusal("<broken", base), "");  // left to loading
}

// A list names each file once and at most 256 files: a file collected twice,
// however the entries write it, is refused naming it, and so is a list of more.
TEST(PlanParser, AListNamesEachFileOnceAndAtMost256) {
    TmpDir dir("planlist_once");
    const std::string base = dir.str();
    ASSERT_EQ(qzv::filesystem::_CreatePath(base + "user"), QZV_OK);
    ASSERT_EQ(qzv::filesystem::_CreatePath(base + "many"), QZV_OK);
    ASSERT_EQ(qzv::filesystem::_CreatePath(base + "remote"), QZV_OK);
    writeText(base + "a.plan", "x");
    writeText(base + "user/b.plan", "x");
    writeText(base + "remote/p.zarn", "x");
    // Makes 1000.plan to 1254.plan, 255 files. With a.plan the list names 256 and is accepted;
    // adding the folder that holds b.plan makes 257 and is refused.
    for (int i = 0; i < 255; ++i) writeText(base + "many/" + std::to_string(1000 + i) + ".plan", "x");
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "<plan_file>a.plan</plan_file>";
    // Duplicates are found across spellings ("./", "//", a trailing slash) and across kinds of
    // entry, such as a file that a listed folder also holds. The report gives the path as
    // collected, which is why "./a.plan" keeps its dot.
    const struct {
        std::string list;
        std::size_t files;  // collected when read
        std::string refusal;
    } cases[] = {
        {"<plan_file>a.plan</plan_file><plan_dir>user</plan_dir>", 2, ""},
        {"<plan_file>a.plan</plan_file><plan_file>a.plan</plan_file>", 0, "[" + base + "a.plan] more than once"},
        {hundred, 0, "[" + base + "a.plan] more than once"},
        {"<plan_file>a.plan</plan_file><plan_file>./a.plan</plan_file>", 0, "[" + base + "./a.plan] more than once"},
        {"<plan_file>user//b.plan</plan_file><plan_dir>user</plan_dir>", 0, "[" + base + "user/b.plan] more than once"},
        {"<plan_dir>user</plan_dir><plan_dir>./user/</plan_dir>", 0, "user/b.plan] more than once"},
        {"<plan_file>remote/p.zarn</plan_file><QNX_remote_plan_dir>remote</QNX_remote_plan_dir>", 0,
         "[" + base + "remote/p.zarn] more than once"},
        {"<plan_file>a.plan</plan_file><plan_dir>many</plan_dir>", 256, ""},
        {"<plan_file>a.plan</plan_file><plan_dir>many</plan_dir><plan_dir>user</plan_dir>", 0,
         "the plan list names 257 files, more than the 256 one list may name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list.substr(0, 200));
        writeText(base + "plans.xml", c.list);
        std::vector<PlanListFile> files;
        clearLog();
        const QzvSt st = QzvPlanParser().readPlanListFiles(base + "plans.xml", base, &files);
        EXPECT_EQ(st == QZV_OK, c.refusal.empty());
        // A refused list must leave the output empty, which is why those cases expect 0 files and
        // not the number collected up to the fault.
        EXPECT_EQ(files.size(), c.files);
        if (!c.refusal.empty()) EXPECT_TRUE(logContains(c.refusal)) << "no report with: " << c.refusal;
    }
}

// The files of one list hold at most 16 MiB in all: four plans of the largest
// size are read; a byte more, or the 64 plans of just under 4 MiB, is refused
// before that byte is read, saying why.
TEST(PlanParser, AListsFilesHoldAtMost16MiBInAll) {
    TmpDir dir("planlist_bytes");
    const std::string base = dir.str();
    ASSERT_EQ(qzv::filesystem::_CreatePath(base + "big"), QZV_OK);
    for (int i = 0; i < 64; ++i) {
        const std::string f = base + "big/" + std::to_string(10 + i) + ".plan";
        writeText(f, "");
        // The file has to exist before truncate can extend it. Extending leaves a hole instead of
        // written data, so the large sizes cost little disk space. The first four files get
        // exactly 4 MiB, the others 100 bytes less.
        ASSERT_EQ(::truncate(f.c_str(), i < 4 ? (4L << 20) : (4L << 20) - 100), 0);  // sparse
    }
    writeText(base + "one.plan", "1");
    std::string four, sixtyFour;
    // The conditional picks which string to append to: big/10.plan to big/13.plan go into the
    // first, the remaining sixty into the second.
    for (int i = 0; i < 64; ++i) (i < 4 ? four : sixtyFour) += "<plan_file>big/" + std::to_string(10 + i) + ".plan</plan_file>";
    const struct {
        std::string list;
        bool read;
    } cases[] = {
        {four, true},
        {four + "<plan_file>one.plan</plan_file>", false},
        {sixtyFour, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list.substr(0, 200));
        writeText(base + "plans.xml", c.list);
        std::vector<PlanListFile> files;
        clearLog();
        EXPECT_EQ(QzvPlanParser().readPlanListFiles(base + "plans.xml", base, &files) == QZV_OK, c.read);
        EXPECT_EQ(files.empty(), !c.read);
        if (!c.read) {
            EXPECT_TRUE(logContains("(the plan list's files may hold 16777216 bytes in all, ")) << "no report";
        }
    }
}

// Covers the form in which an entry holds child elements instead of plain text. Here a missing
// title is allowed, but a missing mode fails the read.
TEST(PlanParser, ItemFormModesAndNames) {
    TmpDir dir("planitems");
    ASSERT_EQ(qzv::filesystem::_CreatePath(dir + "d"), QZV_OK);
    writeText(dir + "d/z.plan", "x");
    writeText(dir + "list.xml",
              "<plan_file><name>a.plan</name><mode>2</mode><time>1.5</time><title>T</title><user_desc>U d</user_desc>"
              "</plan_file><plan_file><name>b.plan</name><mode>0</mode><time>0</time></plan_file>"
              "<plan_file><name>c.plan</name><mode>1</mode><time>0</time></plan_file>"
              "<plan_file><name>e.plan</name><mode>3</mode><time>0</time></plan_file>"
              "<plan_dir><name>d</name><mode>1</mode><time>2</time></plan_dir>");
    QzvPlanParser p;
    FakeLoader loader;
    std::vector<PlanItemConfig> items;
    ASSERT_EQ(p.parsePlanConfigList<FakePlan>(dir + "list.xml", loader, dir.str(), &items), QZV_OK);
    // Four single files and the one plan found in folder "d" give five items. The four files are
    // not on disk, which goes unnoticed because the fake loader does not open them.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].title, "T");
    EXPECT_EQ(items[0].userDesc, "U d");
    // The mode sets two flags: 2 sets both, 0 only inModeZero, 1 only inModeOne, and 3 neither,
    // without being an error.
    EXPECT_TRUE(items[0].inModeOne && items[0].inModeZero);
    EXPECT_TRUE(!items[1].inModeOne && items[1].inModeZero);
    EXPECT_TRUE(items[2].inModeOne && !items[2].inModeZero);
    EXPECT_TRUE(!items[3].inModeOne && !items[3].inModeZero);
    EXPECT_EQ(items[1].title, "");
    // A folder entry is expanded into its plans, and each takes over the entry's mode and time.
    EXPECT_EQ(items[4].filePath, dir + "d/z.plan");
    EXPECT_EQ(items[4].time, 2.0);
    EXPECT_EQ(items[4].planName, "name:z.plan");
    EXPECT_EQ(items[4].planDesc, "desc");
    EXPECT_FALSE(items[4].itemFlag);
    // The item form's names, too, name files and folders inside the list's folder only.
    for (const char* outside : {"<plan_file><name>../a.plan</name><mode>1</mode><time>0</time></plan_file>",
                                "<plan_dir><name>/tmp</name><mode>1</mode><time>0</time></plan_dir>"}) {
        SCOPED_TRACE(outside);
        writeText(dir + "outside.xml", outside);
        std::vector<PlanItemConfig> none;
        clearLog();
        EXPECT_EQ(p.parsePlanConfigList<FakePlan>(dir + "outside.xml", loader, dir.str(), &none), QZV_FAULT);
        EXPECT_TRUE(logContains("is refused")) << outside;
        EXPECT_TRUE(none.empty());
    }
    writeText(dir + "bad.xml", "<plan_file><name>a.plan</name><time>1</time></plan_file>");
    clearLog();
    EXPECT_EQ(p.parsePlanConfigList<FakePlan>(dir + "bad.xml", loader, dir.str(), &items), QZV_FAULT);
    EXPECT_TRUE(logContains("failed to load mode"));
}

// The file service judges as a plan every file a plan list names, in its own folder
// or one above, however the entry spells the name; a file no list names is not.
TEST(PlanParser, AFileIsNamedByAPlanListInItsFolderOrAbove) {
    TmpDir dir("namedbylist");
    const std::string plans = dir + "plans/";
    ASSERT_EQ(qzv::filesystem::_CreatePath(plans + "sub"), QZV_OK);
    // The names end in ".txt" to show that being listed is what counts, not the ending. None of
    // these files is created, so the answer comes from the lists and the path alone.
    writeText(plans + "plans.xml", "<plan_file>named.txt</plan_file><plan_file>sub/deep.txt</plan_file>"
                                   "<plan_file>./dot.txt</plan_file><plan_file>sub//twice.txt</plan_file>");
    writeText(dir + "plans.xml", "<plan_file>plans/above.txt</plan_file>");
    const struct {
        std::string path;
        bool named;
    } cases[] = {
        {plans + "named.txt", true},       {plans + "sub/deep.txt", true},  {plans + "dot.txt", true},
        {plans + "sub/twice.txt", true},   {plans + "above.txt", true},     {plans + "other.txt", false},
        {plans + "sub/named.txt", false},  {dir + "named.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(QzvPlanParser::namedByPlanList(c.path), c.named);
    }
}

namespace {
// Makes a link at `at` to `target` as uid/gid 65534 (nobody), in a child process
// that only makes system calls: true when the link was made.
bool linkAsNobody(const std::string& target, const std::string& at) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups are dropped before the user ID, because once setuid has given up root the process
        // may no longer change its groups. Leaving through _exit keeps the child from running the
        // parent's exit handlers or flushing its buffered test output a second time.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::_exit(::symlink(target.c_str(), at.c_str()) == 0 ? 0 : 1);
    }
    int st = 0;
    // The pid > 0 check must come first: after a failed fork, waitpid(-1) would wait for any
    // child. The exit code has meaning only if the child exited normally.
    return pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
}  // namespace

// The list and the files it names are read inside the list's folder only: a link
// (at the list, at a file, on the way), a FIFO or a file past its bound is refused at
// once with the reason, and nothing of it is read. A link another user plants in a
// folder of theirs inside the plans folder is refused all the same.
TEST(PlanParser, ThePlanListAndItsFilesAreReadOnlyAsRegularFilesInsideTheFolder) {
    TmpDir dir("planlist_reads");
    const std::string plans = dir + "plans/";
    ASSERT_EQ(qzv::filesystem::_CreatePath(plans + "user"), QZV_OK);
    ASSERT_EQ(qzv::filesystem::_CreatePath(dir + "outside"), QZV_OK);
    writeText(dir + "outside/secret.plan", "secret");
    writeText(dir + "outside/plans.xml", "<plan_file>a.plan</plan_file>");
    writeText(plans + "a.plan", "a");
    const bool root = ::getuid() == 0;
    // As root, the folders above are opened for others to pass through and "user" is handed to uid
    // 65534, so that this user can reach it and create a link there.
    if (root) {
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(plans.c_str(), 0755), 0);
        ASSERT_EQ(::chown((plans + "user").c_str(), 65534, 65534), 0);
    }
    const std::string secret = dir + "outside/secret.plan";
    // The list naming a.plan, padded with blanks to the given size.
    const auto listOfBytes = [](std::size_t bytes) {
        std::string text = "<plan_file>a.plan</plan_file>";
        text.resize(bytes, ' ');
        return text;
    };
    // The plant step is a function returning void because the ASSERT macros and GTEST_SKIP inside
    // it leave by a plain return.
    struct Case {
        const char* what;
        std::string list;            // the list's text; empty: the list is a link to one outside
        std::function<void()> plant;
        const char* reason;          // nullptr: read
    };
    const Case cases[] = {
        {"the files", "<plan_file>a.plan</plan_file>", [] {}, nullptr},
        {"a list that is a link", "",
         [&] { ASSERT_EQ(::symlink((dir + "outside/plans.xml").c_str(), (plans + "plans.xml").c_str()), 0); },
         "symbolic link"},
        {"a plan that is a link", "<plan_file>l.plan</plan_file>",
         [&] { ASSERT_EQ(::symlink(secret.c_str(), (plans + "l.plan").c_str()), 0); }, "symbolic link"},
        {"a link on the way", "<plan_file>lnk/secret.plan</plan_file>",
         [&] { ASSERT_EQ(::symlink((dir + "outside").c_str(), (plans + "lnk").c_str()), 0); }, "symbolic link"},
        {"a FIFO", "<plan_file>pipe.zarn</plan_file>",
         [&] { ASSERT_EQ(::mkfifo((plans + "pipe.zarn").c_str(), 0600), 0); }, "it is not a regular file"},
        {"a plan past its bound", "<plan_file>big.plan</plan_file>",
         [&] {
             writeText(plans + "big.plan", "");
             // 4 MiB plus one byte, 4194305, is the smallest size that the bound for a single plan
             // must refuse.
             ASSERT_EQ(::truncate((plans + "big.plan").c_str(), (4L << 20) + 1), 0);
         },
         "4194305 bytes, more than the 4194304 bytes"},
        // The list's own bound, 1 MiB: a list of that size is read, one byte more is not.
        {"a list of 1 MiB", "", [&] { writeText(plans + "plans.xml", listOfBytes(1u << 20)); }, nullptr},
        {"a list past its bound", "", [&] { writeText(plans + "plans.xml", listOfBytes((1u << 20) + 1)); },
         "1048577 bytes, more than the 1048576 bytes"},
        {"another user's link", "<plan_file>user/o.plan</plan_file>",
         [&] {
             // The skip ends the whole test through the check after plant(), so this case has to
             // stay last or the ones after it would be dropped without root.
             if (!root) GTEST_SKIP() << "needs root to act as another user";
             ASSERT_TRUE(linkAsNobody(secret, plans + "user/o.plan"));
         },
         "symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With no text given, the plant step makes plans.xml itself, either as a link or as a file
        // of a chosen size.
        if (!c.list.empty()) writeText(plans + "plans.xml", c.list);
        c.plant();
        // A failed assertion or a skip inside the lambda returns only from the lambda, so the loop
        // has to look for it here.
        if (HasFatalFailure() || IsSkipped()) return;
        std::vector<PlanListFile> files;
        clearLog();
        // Reads on another thread because opening a FIFO for reading can block until a writer
        // appears; the time limit turns such a hang into a failure. The lambda borrows the local
        // variables by reference, which holds because get() below waits for the thread.
        auto read = std::async(std::launch::async,
                               [&] { return QzvPlanParser().readPlanListFiles(plans + "plans.xml", plans, &files); });
        if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the read waits";
            // Opening the write end releases a reader stuck in open, so that get() can return.
            // O_NONBLOCK makes this open fail instead of waiting when nobody is reading, and
            // without O_CREAT it creates nothing in the cases that have no pipe.
            const int w = ::open((plans + "pipe.zarn").c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        const QzvSt st = read.get();
        if (c.reason == nullptr) {
            EXPECT_EQ(st, QZV_OK);
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].bytes, "a");
        } else {
            EXPECT_EQ(st, QZV_FAULT);
            EXPECT_TRUE(logContains(c.reason)) << "no report with: " << c.reason;
            EXPECT_TRUE(files.empty());
        }
        // Clears what any case may have planted, so that the next one does not find a link where
        // its list belongs. remove() deletes a link and not its target, and a name that does not
        // exist is no error.
        for (const char* planted : {"plans.xml", "l.plan", "lnk", "pipe.zarn", "big.plan", "user/o.plan"}) {
            std::filesystem::remove(plans + planted);
        }
    }
}
