#pragma once
// The primitive specifications and the system's parameter declarations as the
// configuration loader reads them. The application takes them over after the
// load; they hold plain parameter references of the parameter model only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "ParamConfig.h"
#include "QzvCoordinate.h"
#include "QzvDeviceParams.h"
#include "QzvGPIOParams.h"
#include "QzvTaskParams.h"

namespace qzv {

// A named group of array-type inputs of one primitive; each member refers to
// the input by its position in the primitive's input list, so the reference
// survives copies and growth of that list.
struct QzvPtParamGroup {
    std::string groupName;
    std::vector<std::pair<std::string, std::size_t>> members;   // name, index into inputs
};

struct QzvPtSpec {
    std::string name;
    std::string type;
    Eigen::VectorXd ditheringSineAmplitude = Eigen::VectorXd::Zero(7);
    Eigen::VectorXd ditheringSineFrequency = Eigen::VectorXd::Zero(7);
    int32_t ctrlMode = -1;                       // index of QzvCtrlModeCmdName; -1 none
    std::string ptDesc;
    std::string ptPlanName;
    std::vector<QzvTaskParams> tasks;
    std::vector<QzvPtParamGroup> inputGroups;
    std::vector<ParamConfig> inputs;
    std::vector<ParamConfig> outputs;
    std::vector<ParamConfig> states;
    std::vector<std::string> freedriveInputs;    // names of the inputs marked par_freedrive
    std::vector<QzvPtSpec> subPrimitives;
    TCParamsConfig defaultTransition;            // m_params.first: left, second: right operand
    std::string blockEditColor;
    std::string blockExecuteColor;
    std::vector<int32_t> menuOptions;            // indices of PtUIActionName
    std::vector<int32_t> menuExeOptions;         // indices of PtUIRunModeActionName
    int32_t appOption = -1;                      // index of UIPtAppName; -1 none
    std::string icon;
    std::vector<std::string> blockShortcuts;

    const ParamConfig* getStateParamConfig(const std::string& paramName) const;
};

struct QzvPtSpecSet {
    std::vector<QzvPtSpec> primitives;
    std::vector<QzvDeviceParams> tools;
    std::vector<ParamConfig> aiCmdParams;
    std::vector<ParamConfig> aiStateParams;
    std::vector<ParamConfig> uiConfigParams;
    std::vector<ParamConfig> sysConfigParams;
    std::vector<QzvGPIOParams> gpios;
    std::map<std::string, QzvCoordinate> userCoordinates;
    std::map<std::string, QzvCoordinate> workCoordinates;

    // The first primitive of that name, or null.
    const QzvPtSpec* getPtCfg(const std::string& ptName) const;
};

}  // namespace qzv
