/*
 * Turns a plan list, an XML file naming plan files, plan folders and an archive folder, into full
 * paths, file contents or plan items. The list is read under a byte limit, the loaders check that
 * a name stays inside the list's folder, and folders are expanded to sorted file names.
 * readPlanListFiles builds on getPlanFilePath and reads the files it found within a shared byte
 * budget, while getPlanItems parses the list by itself for mode, time and texts. Names are joined
 * to baseDir without a separator, so baseDir must end in a slash.
 */
#include "QzvPlanParser.h"

#include <climits>

#include <algorithm>
#include <set>

#include "QzvExcerpt.h"
#include "QzvFileSystem.h"
#include "QzvXmlLoad.h"

namespace qzv {
namespace {

// Longest plan list read: one entry takes some 40 bytes, so 1 MiB names some 25,000 files.
constexpr std::size_t k_maxPlanListBytes = 1u << 20;

// The first word of an entry; an entry without text is refused.
QzvSt entryWord(const TiXmlElement* e, std::string* word) {
    *word = _FirstWord(_ElementText(e));
    if (word->empty()) return _QZV_ERROR(QZV_FAULT, "the plan list entry <{}> names nothing", e->Value());
    return QZV_OK;
}

// Why an entry's word names no file or folder inside the list's folder, empty when it does.
std::string outsideRefusal(const TiXmlElement* e, const std::string& word) {
    const std::string why = filesystem::_BeneathNameRefusal(word);
    if (why.empty()) return why;
    return fmt::format("the plan list entry <{}> [{}] is refused: {}; an entry names a file or folder inside the "
                       "plan list's folder",
                       e->Value(), excerpt(word, PATH_MAX), why);
}

// The remote archive folder's word as a name inside baseDir: an absolute path is
// taken when it lies inside baseDir.
std::string remoteName(const std::string& word, const std::string& baseDir) {
    // The slash at baseDir's end keeps out a sibling with the same beginning: with "/data/plans/",
    // "/data/plans/old" becomes "old", but "/data/plans2/old" comes back unchanged. The strict
    // size test returns baseDir itself unchanged too, instead of as an empty name.
    if (!baseDir.empty() && baseDir.back() == '/' && word.size() > baseDir.size() &&
        word.compare(0, baseDir.size(), baseDir) == 0) {
        return word.substr(baseDir.size());
    }
    return word;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The files below folder baseDir + name whose names end in suffix, sorted, as full paths.
QzvSt listBeneath(const std::string& baseDir, const std::string& name, const std::string& suffix,
                  std::vector<std::string>* paths, std::string* why) {
    std::vector<std::string> files;
    if (filesystem::_ListFilesBeneath(baseDir, name, &files, why) != QZV_OK) return QZV_FAULT;
    std::vector<std::string> taken;
    for (const std::string& f : files) {
        const std::size_t slash = f.rfind('/');
        const std::string leaf = slash == std::string::npos ? f : f.substr(slash + 1);
        if (endsWith(leaf, suffix)) taken.push_back(baseDir + f);
    }
    // Just the new names are sorted, so their order does not hang on the folder listing, and paths
    // collected before keep their place at the front.
    std::sort(taken.begin(), taken.end());
    paths->insert(paths->end(), taken.begin(), taken.end());
    return QZV_OK;
}

// Loads the plan list at listPath, read as its folder's plan files are.
QzvSt loadList(const std::string& listPath, TiXmlDocument* doc) {
    std::string dir, name;
    filesystem::_SplitPathAndFilename(listPath, &dir, &name);
    std::string text;
    std::string why;
    if (filesystem::_ReadFileBeneath(dir, name, k_maxPlanListBytes, &text, &why) != QZV_OK) {
        return _QZV_ERROR(QZV_FAULT, "Could not open plan file {:s}: {}", listPath, why);
    }
    doc->SetValue(listPath);
    doc->Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (doc->Error()) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(*doc, "plan file", listPath));
    return QZV_OK;
}

// Mode 0 sets inModeZero, 1 sets inModeOne, 2 sets both, and another number, such as -1, sets
// neither.
void setMode(int mode, PlanItemConfig* item) {
    item->inModeOne = (mode == 1 || mode == 2);
    item->inModeZero = (mode == 0 || mode == 2);
}

}  // namespace

namespace {
// A path written without "." components and doubled separators, for comparing two names of one file.
std::string lexicalPath(const std::string& path) {
    // The path is cut at its slashes and each kept part is put back behind one: "/p//./a" gives
    // "/p/a". A relative "p/a" gives the same text, so both sides of a comparison should start
    // from the same folder. ".." is kept as an ordinary part.
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && part != ".") out += "/" + part;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}
}  // namespace

namespace {
// Why the files a list collected are not to be read, empty when they may be:
// one file collected twice (by any two entries, however written), or more
// files than a list may name.
std::string collectedRefusal(const std::vector<std::string>& paths) {
    if (paths.size() > QzvPlanParser::k_maxPlanListFiles) {
        return fmt::format("the plan list names {} files, more than the {} one list may name", paths.size(),
                           QzvPlanParser::k_maxPlanListFiles);
    }
    std::set<std::string> seen;
    for (const std::string& p : paths) {
        // insert reports false in second when the name is already in the set. "/p/a" and "/p/./a"
        // both become "/p/a", so the second is refused; so is a file named by itself and found
        // again through its folder.
        if (!seen.insert(lexicalPath(p)).second) {
            return fmt::format("the plan list names the file [{}] more than once; a list names each file once",
                               excerpt(p, PATH_MAX));
        }
    }
    return std::string();
}
}  // namespace

// Walks from the file's own folder up to the root and asks in each whether a list there names the
// file as a plan_file. For "/a/b/c" the folders are "/a/b/", "/a/" and "/". Files that come in
// through plan_dir entries are not counted, and a path without a slash gives false.
bool QzvPlanParser::namedByPlanList(const std::string& path) {
    const std::string wanted = lexicalPath(path);
    std::string folder = path;
    for (;;) {
        const std::size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos) return false;
        folder.resize(slash + 1);
        std::string text;
        std::string why;
        // A list that cannot be read or parsed counts as naming nothing, and the walk goes on
        // upwards.
        if (filesystem::_ReadFileBeneath(folder, k_planListFileName, k_maxPlanListBytes, &text, &why) == QZV_OK) {
            TiXmlDocument doc;
            doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
            for (const TiXmlElement* e = doc.Error() ? nullptr : doc.FirstChildElement("plan_file"); e != nullptr;
                 e = e->NextSiblingElement("plan_file")) {
                const std::string word = _FirstWord(_ElementText(e));
                if (!word.empty() && lexicalPath(folder + word) == wanted) return true;
            }
        }
        // At slash 0 the root folder has just been looked at, so the walk ends. Otherwise dropping
        // the slash is what moves it up; with the slash kept, the next search would find the same
        // folder again.
        if (slash == 0) return false;
        folder.resize(slash);  // the folder above
    }
}

bool QzvPlanParser::isArchivePath(const std::string& path) { return endsWith(path, k_tarFileSuffix); }

// Applies the loaders' name check to a list held as text and returns the first reason for refusal.
// An empty result means no name was refused, not that the list will load: broken XML and entries
// without a word pass here too.
std::string QzvPlanParser::planListRefusal(const std::string& text, const std::string& baseDir) {
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (doc.Error()) return std::string();  // left to loading, which says why
    for (const char* kind : {"plan_file", "plan_dir", "QNX_remote_plan_dir"}) {
        for (const TiXmlElement* e = doc.FirstChildElement(kind); e != nullptr; e = e->NextSiblingElement(kind)) {
            const std::string word = _FirstWord(_ElementText(e));
            if (word.empty()) continue;  // left to loading
            const std::string name = std::string(kind) == "QNX_remote_plan_dir" ? remoteName(word, baseDir) : word;
            if (std::string why = outsideRefusal(e, name); !why.empty()) return why;
        }
    }
    return std::string();
}

// Collects in a fixed order: plan_file entries, then the files of each plan_dir, then the
// archives, whatever their order in the list. found gathers them all and is appended to paths at
// the end, so a fault adds nothing for the caller.
QzvSt QzvPlanParser::getPlanFilePath(const std::string& listPath, const std::string& baseDir,
                                     std::vector<std::string>* paths) const {
    if (paths == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    TiXmlDocument doc;
    if (loadList(listPath, &doc) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    std::string word;
    std::vector<std::string> found;
    for (const TiXmlElement* e = doc.FirstChildElement("plan_file"); e != nullptr;
         e = e->NextSiblingElement("plan_file")) {
        if (entryWord(e, &word) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (const std::string why = outsideRefusal(e, word); !why.empty()) return _QZV_ERROR(QZV_FAULT, "{}", why);
        found.push_back(baseDir + word);
    }
    for (const TiXmlElement* e = doc.FirstChildElement("plan_dir"); e != nullptr;
         e = e->NextSiblingElement("plan_dir")) {
        if (entryWord(e, &word) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        if (const std::string why = outsideRefusal(e, word); !why.empty()) return _QZV_ERROR(QZV_FAULT, "{}", why);
        std::string why;
        if (listBeneath(baseDir, word, k_planFileSuffix, &found, &why) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT, "cannot list the plan folder [{}]: {}", excerpt(baseDir + word, PATH_MAX), why);
        }
    }
    const TiXmlElement* remote = doc.FirstChildElement("QNX_remote_plan_dir");
    // The archive folder is optional. This early return repeats the check and the append that end
    // the method, so a change to one belongs in both.
    if (remote == nullptr) {
        _QZV_WARNING("cannot find the remote directory [{}]", "QNX_remote_plan_dir");
        if (const std::string why = collectedRefusal(found); !why.empty()) return _QZV_ERROR(QZV_FAULT, "{}", why);
        paths->insert(paths->end(), found.begin(), found.end());
        return QZV_OK;
    }
    word = _FirstWord(_ElementText(remote));
    const std::string name = remoteName(word, baseDir);
    // A name that leads outside the folder is a fault, while an empty or unlistable one below just
    // brings a warning and the plan files are still returned.
    if (!word.empty()) {
        if (const std::string why = outsideRefusal(remote, name); !why.empty()) return _QZV_ERROR(QZV_FAULT, "{}", why);
    }
    std::vector<std::string> archives;
    std::string why;
    if (word.empty() || listBeneath(baseDir, name, k_tarFileSuffix, &archives, &why) != QZV_OK) {
        _QZV_WARNING("cannot find the directory [{:s}]{}", excerpt(word, PATH_MAX), why.empty() ? "" : ": " + why);
        archives.clear();
    }
    found.insert(found.end(), archives.begin(), archives.end());
    if (const std::string why = collectedRefusal(found); !why.empty()) return _QZV_ERROR(QZV_FAULT, "{}", why);
    paths->insert(paths->end(), found.begin(), found.end());
    return QZV_OK;
}

QzvSt QzvPlanParser::readPlanListFiles(const std::string& listPath, const std::string& baseDir,
                                       std::vector<PlanListFile>* files) const {
    if (files == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    std::vector<std::string> paths;
    if (getPlanFilePath(listPath, baseDir, &paths) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // The results are built in a local vector that replaces *files once all reads have succeeded;
    // a failure leaves the caller's vector as it was.
    std::vector<PlanListFile> read(paths.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        PlanListFile& f = read[i];
        f.path = paths[i];
        f.archive = isArchivePath(f.path);
        std::string why;
        // No file is read past what the list's files may still hold.
        const std::size_t own = f.archive ? PlanFileIO::k_maxArchiveFileBytes : PlanFileIO::k_maxPlanFileBytes;
        // A read is limited to the smaller of the file's own limit and what is left: with 100
        // bytes in all and 90 already read, a file that could hold 50 may bring 10. As long as
        // reads keep to their limit, total cannot pass k_maxPlanListBytesInAll and the subtraction
        // cannot wrap.
        const std::size_t left = k_maxPlanListBytesInAll - total;
        // getPlanFilePath has put baseDir in front of each path, so cutting that many characters
        // gives back the name inside the folder.
        if (filesystem::_ReadFileBeneath(baseDir, f.path.substr(baseDir.size()), std::min(own, left), &f.bytes,
                                         &why) != QZV_OK) {
            if (left < own) {
                why += fmt::format(" (the plan list's files may hold {} bytes in all, {} of them before this one)",
                                   k_maxPlanListBytesInAll, total);
            }
            return _QZV_ERROR(QZV_FAULT, "cannot read the plan file [{}]: {}", excerpt(f.path, PATH_MAX), why);
        }
        total += f.bytes.size();
    }
    *files = std::move(read);
    return QZV_OK;
}

QzvSt QzvPlanParser::getFilePathFromPlanDir(const std::vector<std::string>& dirs,
                                            std::vector<std::string>* paths) const {
    if (paths == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    // Folders are appended one at a time, so a fault in a later one leaves the files of the
    // earlier ones in paths.
    for (const std::string& dir : dirs) {
        std::vector<std::string> files;
        const QzvSt st = getFileNameList(dir, k_planFileSuffix, &files);
        if (st != QZV_OK) return _QZV_ERROR(st);
        paths->insert(paths->end(), files.begin(), files.end());
    }
    return QZV_OK;
}

QzvSt QzvPlanParser::getFilePathFromTarFile(const std::string& dir, std::vector<std::string>* paths) const {
    if (paths == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    std::vector<std::string> files;
    const QzvSt st = getFileNameList(dir, k_tarFileSuffix, &files);
    if (st != QZV_OK) return _QZV_ERROR(st);
    paths->insert(paths->end(), files.begin(), files.end());
    return QZV_OK;
}

QzvSt QzvPlanParser::getPlanItems(const std::string& listPath, const std::string& baseDir,
                                  std::vector<PlanItemConfig>* items) const {
    if (items == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    TiXmlDocument doc;
    if (loadList(listPath, &doc) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    // Items are appended as they are read: a fault further on leaves the earlier ones in the
    // vector, so the caller should drop it on an error.
    for (TiXmlElement* e = doc.FirstChildElement("plan_file"); e != nullptr; e = e->NextSiblingElement("plan_file")) {
        TiXmlHandle h(e);
        PlanItemConfig item;
        std::string name;
        int mode = -1;
        QzvSt st = parseString(h, "name", &name);
        if (st == QZV_OK) st = parseValue(h, "mode", &mode);
        if (st == QZV_OK) st = parseValue(h, "time", &item.time);
        if (st != QZV_OK) return _QZV_ERROR(st);
        // title and user_desc are optional, and a failure to read one is ignored; name, mode and
        // time above are required.
        if (h.FirstChildElement("title").ToElement() != nullptr) (void)parseString(h, "title", &item.title);
        if (h.FirstChildElement("user_desc").ToElement() != nullptr) (void)parseString(h, "user_desc", &item.userDesc);
        if (const std::string why = outsideRefusal(e, name); !why.empty()) return _QZV_ERROR(QZV_FAULT, "{}", why);
        item.filePath = baseDir + name;
        setMode(mode, &item);
        items->push_back(std::move(item));
    }
    for (TiXmlElement* e = doc.FirstChildElement("plan_dir"); e != nullptr; e = e->NextSiblingElement("plan_dir")) {
        TiXmlHandle h(e);
        std::string name;
        int mode = -1;
        double time = 0.0;
        QzvSt st = parseString(h, "name", &name);
        if (st == QZV_OK) st = parseValue(h, "mode", &mode);
        if (st == QZV_OK) st = parseValue(h, "time", &time);
        if (st != QZV_OK) return _QZV_ERROR(st);
        if (const std::string why = outsideRefusal(e, name); !why.empty()) return _QZV_ERROR(QZV_FAULT, "{}", why);
        std::vector<std::string> files;
        std::string why;
        if (listBeneath(baseDir, name, k_planFileSuffix, &files, &why) != QZV_OK) {
            return _QZV_ERROR(QZV_FAULT, "cannot list the plan folder [{}]: {}", excerpt(baseDir + name, PATH_MAX), why);
        }
        // Each file of the folder becomes an item of its own with the folder's mode and time;
        // title and userDesc keep their defaults.
        for (const std::string& f : files) {
            PlanItemConfig item;
            item.filePath = f;
            item.time = time;
            setMode(mode, &item);
            items->push_back(std::move(item));
        }
    }
    return QZV_OK;
}

}  // namespace qzv
