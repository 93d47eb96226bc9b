#pragma once
// Plan-control information of the current cycle as the robot application takes
// it from the external-control interfaces.
#include <cstdint>
#include <string>

namespace qzv {

struct QzvExternalCtrl {
    bool m_startProgram = false;
    bool m_stopProgram = false;
    bool m_enableMove = false;
    bool m_programValid = false;
    int32_t m_planIndex = 0;
    int32_t m_speedRatio = -1;   // percent; -1 means no speed input
    std::string m_planName;
    bool m_cmdMotorOn = false;
    int32_t m_controlMode = 0;   // ControlMode; the IO and fieldbus interfaces use 4
    bool m_externalMode = false;
    bool m_clearFault = false;
};

}  // namespace qzv
