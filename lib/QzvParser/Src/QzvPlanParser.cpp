#include "QzvPlanParser.h"
#include "QzvXmlLoad.h"

namespace qzv {
namespace {

// The first word of an entry; an entry without text is refused.
QzvSt entryWord(const TiXmlElement* e, std::string* word) {
    *word = _FirstWord(_ElementText(e));
    if (word->empty()) return _QZV_ERROR(QZV_FAULT, "the plan list entry <{}> names nothing", e->Value());
    return QZV_OK;
}

void setMode(int mode, PlanItemConfig* item) {
    item->inModeOne = (mode == 1 || mode == 2);
    item->inModeZero = (mode == 0 || mode == 2);
}

}  // namespace

QzvSt QzvPlanParser::getPlanFilePath(const std::string& listPath, const std::string& baseDir,
                                     std::vector<std::string>* paths) const {
    if (paths == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
    TiXmlDocument doc(listPath);
    if (!parser::_LoadXmlChecked(&doc)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "plan file", listPath));
    std::string word;
    for (const TiXmlElement* e = doc.FirstChildElement("plan_file"); e != nullptr;
         e = e->NextSiblingElement("plan_file")) {
        if (entryWord(e, &word) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        paths->push_back(baseDir + word);
    }
    std::vector<std::string> dirs;
    for (const TiXmlElement* e = doc.FirstChildElement("plan_dir"); e != nullptr;
         e = e->NextSiblingElement("plan_dir")) {
        if (entryWord(e, &word) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        dirs.push_back(baseDir + word);
    }
    QzvSt st = getFilePathFromPlanDir(dirs, paths);
    if (st != QZV_OK) return _QZV_ERROR(st);
    const TiXmlElement* remote = doc.FirstChildElement("QNX_remote_plan_dir");
    if (remote == nullptr) {
        _QZV_WARNING("cannot find the remote directory [{}]", "QNX_remote_plan_dir");
        return QZV_OK;
    }
    word = _FirstWord(_ElementText(remote));
    if (word.empty() || !dirPathExisted(word)) {
        _QZV_WARNING("cannot find the directory [{:s}]", word);
        return QZV_OK;
    }
    st = getFilePathFromTarFile(word, paths);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}

QzvSt QzvPlanParser::getFilePathFromPlanDir(const std::vector<std::string>& dirs,
                                            std::vector<std::string>* paths) const {
    if (paths == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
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
    TiXmlDocument doc(listPath);
    if (!parser::_LoadXmlChecked(&doc)) return _QZV_ERROR(QZV_FAULT, "{:s}", _XmlLoadError(doc, "plan file", listPath));
    for (TiXmlElement* e = doc.FirstChildElement("plan_file"); e != nullptr; e = e->NextSiblingElement("plan_file")) {
        TiXmlHandle h(e);
        PlanItemConfig item;
        std::string name;
        int mode = -1;
        QzvSt st = parseString(h, "name", &name);
        if (st == QZV_OK) st = parseValue(h, "mode", &mode);
        if (st == QZV_OK) st = parseValue(h, "time", &item.time);
        if (st != QZV_OK) return _QZV_ERROR(st);
        if (h.FirstChildElement("title").ToElement() != nullptr) (void)parseString(h, "title", &item.title);
        if (h.FirstChildElement("user_desc").ToElement() != nullptr) (void)parseString(h, "user_desc", &item.userDesc);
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
        std::vector<std::string> files;
        st = getFilePathFromPlanDir({baseDir + name}, &files);
        if (st != QZV_OK) return _QZV_ERROR(st);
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
