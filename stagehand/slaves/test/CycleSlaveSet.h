/*
 * Builds twelve slave objects over two zeroed byte arrays standing in for the bus images, and runs
 * their copy functions without a master. The constructor does all sizing and ownership work; Cycle
 * then moves data from the input image to the records, from the records to the output image, and
 * finally updates the monitored states. Slave ids, layout rows and records share one index, so the
 * three have to change together.
 */
#pragma once
// All slaves of the arm on local process images laid out as on the arm bus,
// with the records the arm driver core fills and sends every cycle: the
// per-cycle copy of the whole slave set, for the allocation test and the
// benchmark.
#include <array>
#include <memory>
#include <vector>

#include "ec_board_slaves.h"
#include "ec_joint_slave.h"
#include "ec_safety_board_slave.h"

namespace slavecycle {

using namespace zarnik::arm_driver;

struct SlaveSet {
  std::array<std::uint8_t, 1024> in{}, out{};
  std::vector<EC_T_CFG_SLAVE_INFO> records;
  EcUserBoardSlave* user;
  EcSafetyBoardSlave* safety;
  EcBrakingBoardSlave* braking;
  std::vector<EcJointSlave*> joints;
  EcWristBoardSlave* wrist;
  EcFTSensorSlave* ft;
  // Holds the only ownership; the typed pointers above and jointIf merely refer to these objects.
  // Being declared after the images and records, it is destroyed before them, so no slave outlives
  // the memory it was given.
  std::vector<std::unique_ptr<EcSlaveBase>> owned;
  std::vector<JointSlave*> jointIf;
  pdo::ArmState state;
  pdo::ArmCommand command;
  std::array<pdo::JointEthercatWrite, 7> jointWrite{};
  pdo::SafetyBoardEthercatRead safetyRead;
  pdo::SafetyBoardEthercatWrite safetyWrite;
  pdo::BrakingBoardEthercatRead brakingRead;
  pdo::BrakingBoardEthercatWrite brakingWrite;
  pdo::UserBoardEthercatRead userRead;
  pdo::UserBoardEthercatWrite userWrite;
  pdo::WristBoardEthercatRead wristRead;
  pdo::WristBoardEthercatWrite wristWrite;

  SlaveSet() {
    // in/out bit offsets of the arm bus file
    const std::uint32_t layout[12][2] = {{4, 0},       {40, 80},     {296, 1104},  {648, 1120},
                                         {1000, 1376}, {1352, 1632}, {1704, 1888}, {2056, 2144},
                                         {2408, 2400}, {2760, 2656}, {3112, 2912}, {3880, 3328}};
    // Sized once, before any element's address is handed to a slave, since a later resize could
    // move the records.
    records.resize(12);
    for (int i = 0; i < 12; ++i) {
      records[i] = EC_T_CFG_SLAVE_INFO{};
      records[i].dwSlaveId = static_cast<EC_T_DWORD>(i);
      // Offsets are in bits: joint 1 (row 3) starts at input bit 648, byte 81, and output bit
      // 1120, byte 140. Each further joint lies 44 input bytes and 32 output bytes on.
      records[i].dwPdOffsIn = layout[i][0];
      records[i].dwPdOffsOut = layout[i][1];
    }
    auto own = [this](auto* p) {
      owned.emplace_back(p);
      return p;
    };
    user = own(new EcUserBoardSlave(0, &records[0]));
    safety = own(new EcSafetyBoardSlave(1, &records[1]));
    braking = own(new EcBrakingBoardSlave(2, &records[2]));
    for (int j = 0; j < 7; ++j) joints.push_back(own(new EcJointSlave(static_cast<std::uint16_t>(3 + j), &records[3 + j])));
    wrist = own(new EcWristBoardSlave(10, &records[10]));
    ft = own(new EcFTSensorSlave(11, &records[11]));
    for (auto* j : joints) jointIf.push_back(j);
    // Cycle reaches joints 0 to 6 through mutable_joint, which needs the elements to exist
    // already.
    for (int j = 0; j < 7; ++j) state.add_joint();
    pdo::ResizeWristRead(wristRead);
    wristWrite.mutable_holding_register_value()->Resize(16, 0u);
    command.mutable_tool()->set_mass(1.0f);
    for (auto& s : owned) s->SetPdoPointer(in.data(), out.data());
  }

  // One cycle of the arm driver's copies, in its order.
  void Cycle() {
    for (auto& s : owned) s->SetPdoPointer(in.data(), out.data());
    for (std::size_t j = 0; j < joints.size(); ++j) joints[j]->CopyPDOFromEthercatToProtobuf(*state.mutable_joint(static_cast<int>(j)));
    safety->CopyPDOFromEthercatToProtobuf(safetyRead);
    braking->CopyPDOFromEthercatToProtobuf(brakingRead);
    user->CopyPDOFromEthercatToProtobuf(userRead);
    wrist->CopyPDOFromEthercatToProtobuf(wristRead);
    ft->ProcessEthercatMISOData();
    for (std::size_t j = 0; j < joints.size(); ++j) joints[j]->CopyPDOFromProtobufToEthercat(jointWrite[j]);
    safety->CopyPDOFromProtobufToEthercat(safetyWrite);
    braking->CopyPDOFromProtobufToEthercat(brakingWrite);
    user->CopyPDOFromProtobufToEthercat(userWrite);
    wrist->CopyPDOFromProtobufToEthercat(wristWrite);
    ft->ProcessEthercatMOSIData();
    // Runs last so that it sees the joint states copied in this same cycle.
    safety->UpdateMonitoredStates(&state, &command, jointIf);
  }
};

}  // namespace slavecycle
