#pragma once
// The plan list file "plans.xml": top-level plan_file, plan_dir and
// QNX_remote_plan_dir entries name plan files, folders of plan files and one
// folder of project archives (".zarn"). The collected order decides between
// plans of one name downstream (the first wins): plan_file entries in document
// order, then each plan_dir's files sorted, then the archives sorted.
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


// One plan of the item form of the plan list.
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

    // Collects the plan and archive paths of the list, in the order above.
    QzvSt getPlanFilePath(const std::string& listPath, const std::string& baseDir,
                          std::vector<std::string>* paths) const;
    QzvSt getFilePathFromPlanDir(const std::vector<std::string>& dirs, std::vector<std::string>* paths) const;
    QzvSt getFilePathFromTarFile(const std::string& dir, std::vector<std::string>* paths) const;
    // The item form without the loading pass (plan names and descriptions empty).
    QzvSt getPlanItems(const std::string& listPath, const std::string& baseDir,
                       std::vector<PlanItemConfig>* items) const;

    // Sizes the plan vector to the paths and loads plan i from path i; a path
    // containing ".zarn" is read as a project archive.
    template <class Plan, class Loader>
    QzvSt loadFileFromPlanDir(const std::vector<std::string>& paths, Loader& loader, std::vector<Plan>* plans) const {
        if (plans == nullptr) return _QZV_ERROR(QZV_FAULT, "plan list pointer is NULL!");
        plans->resize(paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const QzvSt st = paths[i].find(k_tarFileSuffix) != std::string::npos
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
