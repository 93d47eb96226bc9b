#pragma once
// The plan list file "plans.xml": top-level plan_file, plan_dir and
// QNX_remote_plan_dir entries name plan files, folders of plan files and one
// folder of project archives (".zarn"). The collected order decides between
// plans of one name downstream (the first wins): plan_file entries in document
// order, then each plan_dir's files sorted, then the archives sorted.
//
// Every entry names a file or folder inside the list's folder (the base
// directory): an absolute path, a ".." component or a link on the way is
// refused, and files are opened beneath that folder (filesystem::
// _ReadFileBeneath), without waiting, regular and bounded. A plan is a file
// whose name ends in ".plan", an archive one whose name ends in ".zarn",
// wherever the folder lies; links below a plan folder are not taken.
//
// Reading a plan file itself belongs to the plan-file library; these readers
// take any loader with
//     QzvSt loadFromFile(const std::string& path, Plan* plan);
//     QzvSt loadFromTarFile(const std::string& archivePath, Plan* plan);
// and, for the item form,
//     std::string planName(const Plan& plan) const;
//     std::string planDesc(const Plan& plan) const;
// (an adapter over the plan file reader binds its primitive parameter set and
// sets the reader's path string to the archive path before an archive load).
#include <string>
#include <vector>

#include "PlanFileIO.h"   // k_planFileSuffix, k_tarFileSuffix
#include "QzvParserBase.h"

namespace qzv {

// The plan list's name inside its plans folder.
inline constexpr char k_planListFileName[] = "plans.xml";


// One plan of the item form of the plan list.
// One file the plan list names, read whole: what the list's readers and the plan
// parsing need, so that the reading and the parsing can happen apart.
struct PlanListFile {
    std::string path;   // base directory + the name inside it
    bool archive = false;
    std::string bytes;
};

struct PlanItemConfig {
    std::string title;
    std::string filePath;
    bool inModeOne = false;   // mode 1 or 2
    bool inModeZero = false;  // mode 0 or 2
    double time = 0.0;
    std::string userDesc;
    std::string planDesc;     // the plan file's plan_desc, filled by the loading pass
    std::string planName;     // the plan file's plan_name, filled by the loading pass
    bool itemFlag = false;
};

class QzvPlanParser : public QzvParserBase {
public:
    QzvPlanParser() = default;
    ~QzvPlanParser() override = default;

    // Most files one list collects (its plan_file entries, the files of its
    // folders and its archives): the sample names 2, an operator's cell a few
    // dozen. A list names each file once: a file collected twice, however its
    // entries write it, is refused, naming it.
    static constexpr std::size_t k_maxPlanListFiles = 256;
    // Most bytes the files of one list hold in all, as read and, for an
    // archive, as all its entries inflate: four of the largest plan files.
    static constexpr std::size_t k_maxPlanListBytesInAll = 16u << 20;

    // True for a project archive's path (its name ends in ".zarn").
    static bool isArchivePath(const std::string& path);
    // Why a plan list's text (in the folder baseDir) is not to be stored, empty
    // when it may be: an entry names something outside the folder. For a
    // writer of files from outside (the file service); a text that does not
    // parse is left to loading.
    static std::string planListRefusal(const std::string& text, const std::string& baseDir);
    // True when a plan list ("plans.xml") in the file's folder or a folder above
    // it names the file in a plan_file entry: helmsman loads it as a plan
    // whatever its name. For the file service's check of what it stores.
    static bool namedByPlanList(const std::string& path);
    // Reads the list and every file it names into memory, in the collected
    // order: a caller reads them before it takes any lock, and parses after.
    QzvSt readPlanListFiles(const std::string& listPath, const std::string& baseDir,
                            std::vector<PlanListFile>* files) const;

    // Collects the plan and archive paths of the list, in the order above.
    QzvSt getPlanFilePath(const std::string& listPath, const std::string& baseDir,
                          std::vector<std::string>* paths) const;
    QzvSt getFilePathFromPlanDir(const std::vector<std::string>& dirs, std::vector<std::string>* paths) const;
    QzvSt getFilePathFromTarFile(const std::string& dir, std::vector<std::string>* paths) const;
    // The item form without the loading pass (plan names and descriptions empty).
    QzvSt getPlanItems(const std::string& listPath, const std::string& baseDir,
                       std::vector<PlanItemConfig>* items) const;

    // Sizes the plan vector to the paths and loads plan i from path i; a path
    // ending in ".zarn" is read as a project archive.
    template <class Plan, class Loader>
    QzvSt loadFileFromPlanDir(const std::vector<std::string>& paths, Loader& loader, std::vector<Plan>* plans) const {
        if (plans == nullptr) return _QZV_ERROR(QZV_FAULT, "plan list pointer is NULL!");
        plans->resize(paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const QzvSt st = isArchivePath(paths[i])
                                 ? loader.loadFromTarFile(paths[i], &(*plans)[i])
                                 : loader.loadFromFile(paths[i], &(*plans)[i]);
            if (st != QZV_OK) return _QZV_ERROR(st);
        }
        return QZV_OK;
    }

    template <class Plan, class Loader>
    QzvSt parsePlanList(const std::string& listPath, const std::string& baseDir, Loader& loader,
                        std::vector<Plan>* plans) const {
        if (plans == nullptr) return _QZV_ERROR(QZV_FAULT, "plan list pointer is NULL!");
        std::vector<std::string> paths;
        QzvSt st = getPlanFilePath(listPath, baseDir, &paths);
        if (st == QZV_OK) st = loadFileFromPlanDir(paths, loader, plans);
        if (st != QZV_OK) return _QZV_ERROR(st);
        return QZV_OK;
    }

    // The item form, then the plan name and description of every item (those
    // the caller had in the vector included) from its plan file.
    template <class Plan, class Loader>
    QzvSt parsePlanConfigList(const std::string& listPath, Loader& loader, const std::string& baseDir,
                              std::vector<PlanItemConfig>* items) const {
        if (items == nullptr) return _QZV_ERROR(QZV_FAULT, "Invalid input params");
        QzvSt st = getPlanItems(listPath, baseDir, items);
        if (st != QZV_OK) return _QZV_ERROR(st);
        for (PlanItemConfig& item : *items) {
            Plan plan{};
            st = loader.loadFromFile(item.filePath, &plan);
            if (st != QZV_OK) return _QZV_ERROR(st);
            item.planName = loader.planName(plan);
            item.planDesc = loader.planDesc(plan);
        }
        return QZV_OK;
    }
};

}  // namespace qzv
