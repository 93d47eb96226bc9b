#pragma once
// The configuration loader: reads the whole configuration tree (the main
// configuration file and every file it leads to) into the robot data, the
// simulator's graphics data and the primitive specification set, and writes
// the operator's changes back into the main configuration file and the tool list.
// The primitive specifications go into the primitive engine's own records
// (PtParamsSet / PtConfigParams), which the application hands over as they are.
#include <memory>
#include <string>
#include <vector>

#include "QzvCalibrationReader.h"
#include "QzvCoordFrameParser.h"
#include "QzvGPIOParser.h"
#include "QzvGraphicsData.h"
#include "PtConfigParams.h"
#include "QzvRobotData.h"
#include "QzvSceneObjectsParser.h"
#include "QzvToolParser.h"

namespace qzv {

inline constexpr const char* k_sysConfigFileName = "sysConfig.xml";
inline constexpr const char* k_uiConfigFileName = "uiConfig.xml";
inline constexpr const char* k_aiConfigFileName = "aiConfig.xml";
inline constexpr const char* k_armDriverParamFile = "arm_driver_param.xml";
inline constexpr const char* k_commonParamsFileName = "CommonParams.xml";

class QzvParser : public QzvToolParser {
public:
    QzvParser();
    ~QzvParser() override;

    // The whole tree. configPath is a folder ending in "/" that contains
    // "specs"; graphics and ptSet may be null (then the scene and simulator
    // view, respectively the primitive files, joint controller and frame
    // files are not read).
    QzvSt readConfigFile(const std::string& configPath, const std::string& cfgFileName, QzvGraphicsData* graphics,
                         QzvRobotData* robotData, PtParamsSet* ptSet);

    // The readers of the calibration result files (cameras and the robot's
    // calibration data). A new loader reads them with QzvCalibrationFileReader
    // (the calibration library's file classes); a null reader makes every
    // calibration file named fail.
    void setCalibrationReader(std::shared_ptr<const QzvCalibrationReader> reader) { m_caliReader = std::move(reader); }

    // Words of the child's text split at single blanks (empty words kept), appended.
    QzvSt parseVecOfStringElements(const TiXmlHandle& parent, const std::string& name,
                                   std::vector<std::string>* words) const;

    // ---- Robot element, links, flange, mounting ----
    QzvSt parseRobotConfigData(const TiXmlHandle& root, QzvRobotData* robotData) const;
    QzvSt parseRobotLinkData(const TiXmlHandle& link, QzvRobotLinkParams* params) const;
    QzvSt parseFlangeData(const TiXmlHandle& root, const std::vector<QzvRobotLinkParams>& links,
                          QzvFlangeParams* flange) const;
    static QzvSt updateRobotBaseLinkWithMountAngles(const Eigen::Vector3d& gravity, const Eigen::Vector3d& angles,
                                                    QzvRobotLinkParams* base);

    // ---- Calibration results ----
    QzvSt parseRobotCalibrationData(const TiXmlHandle& root, QzvRobotData* robotData) const;

    // ---- Equipment ----
    QzvSt parseForceSensorData(const TiXmlHandle& doc, const QzvRobotData* robotData,
                               QzvForceSensorParams* sensor) const;
    QzvSt parseMotionBarData(const TiXmlHandle& root, QzvMotionBarParams* bar) const;
    QzvSt parseLedRingParam(const TiXmlHandle& ring, QzvLedRingParams* params) const;
    QzvSt parseSimulatorData(const TiXmlHandle& root, QzvGraphicsData* graphics) const;
    QzvSt parseCameraData(const TiXmlHandle& root, const std::vector<QzvRobotLinkParams>& links,
                          std::vector<QzvCamConfig>* cameras) const;

    // ---- Observers ----
    QzvSt parseObserverData(const TiXmlHandle& root, const std::string& folder, QzvObserverData* data,
                            uint32_t dof) const;
    QzvSt parseTauExtObserverConfig(const std::string& folder, const std::string& file, QzvObserverData* data,
                                    uint32_t dof) const;
    QzvSt parseWrenchExtObserverConfig(const std::string& folder, const std::string& file, QzvObserverData* data,
                                       uint32_t dof) const;
    // How many numbers can be read one after another from the start of the text.
    template <typename T>
    int32_t parseNumberOfElements(const std::string& text) const;

    // ---- Optimiser, external interface ----
    QzvSt parseTrajectoryOptConfig(const std::string& folder, const std::string& file,
                                   TrajectoryOptConfig* config) const;
    QzvSt parseExternalInterfaceData(const TiXmlHandle& root, const std::string& folder,
                                     QzvExternalInterfaceParams* params) const;
    QzvSt parseInterfaceConfig(const std::string& folder, const std::string& file,
                               QzvExternalInterfaceParams* params) const;

    // ---- Arm driver, EtherCAT, planner rules ----
    QzvSt parseArmDriverParams(const TiXmlHandle& root, QzvRobotData* robotData) const;
    QzvSt parseEtherCATData(const TiXmlHandle& root, QzvRobotData* robotData) const;
    QzvSt parseSemanticPlannerRules(const TiXmlHandle& root, QzvRobotData* robotData) const;

    // ---- Primitive specifications ----
    QzvSt parsePtSystemData(QzvRobotType robotType, const TiXmlHandle& root, PtParamsSet* ptSet) const;
    QzvSt parsePtData(QzvRobotType robotType, const TiXmlHandle& root, PtConfigParams* pt) const;
    // Adds the parameters of one primitive element to the record; group
    // members keep referring to the record's own inputs as the list grows.
    QzvSt parsePtParams(const TiXmlHandle& primitive, PtConfigParams* pt) const;
    // par_freedrive goes into the parameter's m_freeDrive.
    QzvSt parseInputParamConfig(const TiXmlHandle& handle, ParamConfig* param) const;
    QzvSt parseOutputParamConfig(const TiXmlHandle& handle, ParamConfig* param) const;
    QzvSt parseStateParamConfig(const TiXmlHandle& handle, ParamConfig* param) const;
    QzvSt parsePtUIParams(const TiXmlHandle& handle, PtConfigParams* pt) const;
    QzvSt parsePtDefaultTransParams(const TiXmlHandle& handle, PtConfigParams* pt) const;
    QzvSt parseCtrlTaskParams(const TiXmlHandle& task, QzvTaskParams* params) const;

    // ---- System, UI and AI parameter files ----
    QzvSt parseSysFile(const std::string& folder, std::vector<ParamConfig>* params) const;
    QzvSt parseUIFile(const std::string& folder, std::vector<ParamConfig>* params) const;
    QzvSt parseAIFile(const std::string& folder, std::vector<ParamConfig>* cmdParams,
                      std::vector<ParamConfig>* stateParams) const;

    // ---- Writers of the main configuration file and the tool list ----
    // Each loads its file, changes the document and saves it whole.
    QzvSt writeGravityToConfig(const std::string& path, const std::string& name, const std::string& value) const;
    QzvSt writeExternalIoToConfig(const std::string& path, bool enable, const std::string& file) const;
    QzvSt parseExternalIoToConfig(const std::string& path, bool* enable, std::string* file) const;
    // The tool operations find a tool by the name in its tool file, read from
    // the tools folder of the specs tree the tool list lies in.
    QzvSt writeAddToolFromConfig(const std::string& path, const std::string& toolName, const std::string& toolFile,
                                 const std::string& linkName, const std::string& position,
                                 const std::string& orientation);
    // Removes the tool's entry; a tool that is not in the list fails (the
    // reason in why when given) and the file stays as it was.
    QzvSt writeDelToolFromConfig(const std::string& path, const std::string& toolName, std::string* why = nullptr);
    QzvSt writeEnableToolToConfig(const std::string& path, const std::string& toolName, bool enable);
    QzvSt writeGpioEnableToConfig(const std::string& path, const std::string& gpioFile, bool enable) const;
    QzvSt parseGpioEnableStatusFromConfig(const std::string& path, const std::string& gpioFile, bool* enable) const;

    const std::string& specsDir() const { return m_specsDir; }

private:
    QzvSt parsePtDataGuarded(QzvRobotType robotType, const TiXmlHandle& root, PtConfigParams* pt,
                             std::vector<std::string>* openFiles) const;
    // The reader, or a report naming the file it was needed for.
    QzvSt calibrationReader(const std::string& path, const QzvCalibrationReader** reader) const;
    void setDirsFromToolList(const std::string& path);
    QzvSt parseJointControllerFile(const std::string& path, QzvRobotData* robotData) const;

    QzvSceneObjectsParser m_sceneObjectsParser;
    QzvCoordFrameParser m_coordFrameParser;
    QzvGPIOParser m_gpioParser;
    std::string m_specsDir;
    std::string m_systemConfigDir;
    std::string m_toolsDir;
    std::string m_observersDir;
    std::string m_gpiosDir;
    std::string m_objectsDir;
    std::string m_primitivesDir;
    std::string m_scenesDir;
    std::string m_optimizersDir;
    std::string m_sceneFileName;
    std::string m_configPath;
    std::string m_safetyDir;
    std::shared_ptr<const QzvCalibrationReader> m_caliReader;
};

}  // namespace qzv
