#pragma once
// The arm driver's configuration as helmsman knows it: the files named in the
// arm driver parameter file, the safety function parameters (applied and
// boundary sets, joint limits converted between the MDH convention of the
// files and the arm's), the joint parameters (model parameters and the
// scrambled joint parameter files), the control box serial number from the
// start-up script and the firmware versions the arm driver writes.
#include <string>
#include <vector>

#include "QzvParserBaseV2.h"
#include "QzvSystemRobotCfg.h"

namespace qzv {

class QzvSystemRobotCfgParser : public QzvParserBaseV2 {
public:
    QzvSystemRobotCfgParser() = default;
    ~QzvSystemRobotCfgParser() override = default;

    // Fills the record; with an arm driver present, starts the background
    // reader of the firmware versions (from the firmwareVersionFile setting),
    // which fills m_firmwareVerInfo once the arm driver has written its file.
    // Without one (a simulated robot) the versions stay unread.
    QzvSt readConfigFile(const std::string& armDriverParamFile, const std::string& safetyBoundaryFile,
                         const std::string& jointParamsFile, const std::vector<JntPosMDHConvertInfo>& convertInfo,
                         QzvSystemRobotCfg* cfg, bool armDriverPresent = true);
    // Writes a copy of the parameters, joint limits converted back to the MDH
    // convention, into the safety functions file.
    QzvSt writeSafetyParams(const std::string& path, const std::vector<JntPosMDHConvertInfo>& convertInfo,
                            const QzvSafetyParams& params);
    // MDH joint position limits to the arm's convention, in place (q = d * m + o,
    // rounded to five decimals; the smaller becomes the minimum). Needs one
    // entry per joint; joints without an entry are left alone.
    static void convertJointPosMDHToSW(const std::vector<JntPosMDHConvertInfo>& convertInfo, QzvSafetyParams* params);
    // The inverse, used before writing.
    static void convertJointPosSWToMDH(const std::vector<JntPosMDHConvertInfo>& convertInfo, QzvSafetyParams* params);
};

namespace parser {

namespace arm_driver2 {
// The seven joint parameter files and the safety functions file named in the
// arm driver parameter file (relative to its folder); each must exist. A
// null output is skipped.
QzvSt _GetArmDriverFilePaths(const std::string& armDriverParamFile, std::vector<std::string>* jointParamFiles,
                             std::string* safetyFunctionsParamFile);
QzvSt _GetSafetyFunctionParams(const std::string& path, QzvSafetyParams* params);
// The safety board's stop time of its category-1 and category-2 stops (s) from the
// safety functions file's non_sdo `cat1_cat2_deceleration_time`. *found is false, and
// *seconds unchanged, when the file does not have it; a file that does not load, or a
// value that is not a positive finite number, fails.
QzvSt _GetCat1Cat2DecelerationTime(const std::string& path, double* seconds, bool* found);
// The safety board's parameter file named in the arm driver parameter file (its
// `safety_board_param_file`, relative to its folder); empty when none is named or the file
// is not there.
QzvSt _GetSafetyBoardParamFile(const std::string& armDriverParamFile, std::string* path);
// The stop time of the safety board's category-1 and category-2 stops (s) as the board is
// given it: the SDO `cat1_cat2_deceleration_time` of the board's scrambled parameter file.
// *found is false, and *seconds unchanged, when the file does not have it; a file that does
// not load, or a value that is not a positive finite number, fails.
QzvSt _GetSafetyBoardCat1Cat2DecelerationTime(const std::string& path, double* seconds, bool* found);
// Writes every file entry of the record into the existing file (whole-file replace).
QzvSt _UpdateSafetyFunctionParams(const std::string& path, const QzvSafetyParams& params);
// Torque sensor gains and offsets and the serial number of one scrambled joint file.
QzvSt _GetSystemJntParams(const std::string& jointParamFile, SysJointParam* param);
// All seven joints, through the arm driver parameter file.
QzvSt _GetSystemJntParams(const std::string& armDriverParamFile, std::vector<SysJointParam>* params);
// Writes the torque sensor gains (in tenths) and offsets of one joint file.
// A gain whose tenths do not fit 0..65535 is refused.
QzvSt _UpdateJntParams(const std::string& jointParamFile, const SysJointParam& param);
// All seven joint files together: every file is prepared first, and none is
// changed unless all can be; the files are then replaced whole.
QzvSt _UpdateJntParams(const std::vector<std::string>& jointParamFiles, const std::vector<SysJointParam>& params);
}  // namespace arm_driver2

namespace xml {
// The model parameters of the seven joints from the joint parameters file,
// then the joint parameter files; fills the records and the serial numbers.
QzvSt _GetJntParams(const std::string& jointParamsFile, const std::vector<std::string>& jointParamFiles,
                    std::vector<SysJointParam>* data, std::vector<std::string>* serialNum);
}  // namespace xml

namespace script {
// Markers of the serial numbers in the start-up script's program start line
// (its first line longer than 120 characters), for example
//   ... ./stagehand -c 1000 -sn ARM0001 -cb [CB0001] ...
inline constexpr const char* k_cbSerialOpenMarker = "[";
inline constexpr const char* k_cbSerialCloseMarker = "]";
inline constexpr const char* k_armSerialOpenMarker = "sn ";
inline constexpr const char* k_armSerialCloseMarker = " -cb";
// While the firmware version file is missing, the reader repeats its warning
// every this many seconds after the first.
inline constexpr unsigned k_firmwareWaitReportEvery = 60;

QzvSt _GetCbSerialNumberFromScript(const std::string& scriptPath, std::string* cbSerialNumber);
QzvSt _GetArmSerialNumberFromScript(const std::string& scriptPath, std::string* armSerialNumber);
// Waits (checking once a second) until the file exists, then reads it.
QzvSt _GetFirmwareVersionInfo(const std::string& path, QzvFirmwareVerInfo* info);
}  // namespace script

}  // namespace parser
}  // namespace qzv
