// The trajectory optimiser file and the semantic planner rules.
#include "QzvLoaderShared.h"
#include "QzvParser.h"

namespace qzv {

using namespace loader;

// Loads the trajectory optimiser settings from folder + file into c. The values are read one after
// another through a shared status; those read before a failure stay in c.
QzvSt QzvParser::parseTrajectoryOptConfig(const std::string& folder, const std::string& file,
                                          TrajectoryOptConfig* c) const {
    if (c == nullptr) return _QZV_ERROR(QZV_FAULT, "trajOptCfg has not been initialized");
    const std::string path = folder + file;
    TiXmlDocument doc;
    if (const QzvSt st = loadFile(&doc, path, "interface config file"); st != QZV_OK) return st;
    const TiXmlHandle h = rootOf(&doc).FirstChildElement("trajectory_optimization_params");
    QzvSt st = parseValue(h, "break_num", &c->breakNum);
    // Each read runs only while st is still QZV_OK, so the first failure skips the rest and keeps
    // its own code, which is returned at the end in place of a general QZV_FAULT.
    if (st == QZV_OK) st = parseValue(h, "grid_num", &c->gridNum);
    if (st == QZV_OK) st = parseValue(h, "horizon_size", &c->horizonSize);
    if (st == QZV_OK) st = parseValue(h, "cusp_threshold", &c->cuspThreshold);
    if (st == QZV_OK) st = parseValue(h, "colinear_threshold", &c->colinearThreshold);
    if (st == QZV_OK) st = parseValue(h, "length_threshold", &c->lengthThreshold);
    if (st == QZV_OK) st = parseValue(h, "zero_start_vel", &c->zeroStartVel);
    if (st == QZV_OK) st = parseValue(h, "zero_start_acc", &c->zeroStartAcc);
    if (st == QZV_OK) st = parseValue(h, "zero_start_jerk", &c->zeroStartJerk);
    if (st == QZV_OK) st = parseValue(h, "spline_order", &c->splineOrder);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
}


// Stores the location of the rule file in rd. The file is not opened here, so a wrong name is not
// noticed at this point.
QzvSt QzvParser::parseSemanticPlannerRules(const TiXmlHandle& root, QzvRobotData* rd) const {
    if (rd == nullptr) return _QZV_ERROR(QZV_FAULT, "robot data pointer is NULL");
    std::string file;
    if (!firstWordOf(root, "semanticplanner_rules", &file)) {
        return _QZV_ERROR(QZV_FAULT, "Semantic planner rule file path not defined.");
    }
    // The directory and the first word of the element are joined without a separator, so
    // m_scenesDir has to end with one.
    rd->semanticplanner_rules = m_scenesDir + file;
    return QZV_OK;
}

}  // namespace qzv
