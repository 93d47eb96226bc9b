// Safety board slave and its parameters: reported state, monitored joint and
// tool data, the CRC of the safety parameters (checked against zlib), the
// configuration control word, and the arm model (checked against orocos-KDL).
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/crc.hpp>
#include <cmath>
#include <cstring>
#include <kdl/frames.hpp>

#include "ArmParamSet.h"
#include "SlaveTestUtil.h"
#include "ec_joint_slave.h"
#include "ec_safety_board_slave.h"

using namespace zarnik::arm_driver;
using namespace slavetest;

TEST(SafetyCrc, BoostCrcIsTheZlibCrc) {
  boost::crc_32_type crc;
  crc.process_bytes("123456789", 9);
  EXPECT_EQ(crc.checksum(), 0xCBF43926u);
  EXPECT_EQ(::crc32(0L, reinterpret_cast<const Bytef*>("123456789"), 9), 0xCBF43926u);
}

namespace {
// zlib's CRC over constant, the 93 values as little-endian floats, constant.
std::uint32_t ZlibCrc(const armfix::SafetyModel& m, const std::string& constant) {
  std::vector<unsigned char> bytes(constant.begin(), constant.end());
  for (const auto& [name, v] : m.Ordered()) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(bits >> (8 * b)));
  }
  bytes.insert(bytes.end(), constant.begin(), constant.end());
  return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

SafetyBoardParams Parse(const std::string& xml) {
  SafetyBoardParams p;
  EXPECT_EQ(p.ParseFromXmlString(xml, 1, ""), 0);
  return p;
}
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}
}  // namespace

TEST(SafetyCrc, CoversTheSafetyValuesOnlyAndTheFloatNotTheText) {
  LogCapture log;
  const armfix::SafetyModel m;
  const std::string xml = armfix::SafetyBoardXml(m, {});
  const std::uint32_t crc = Parse(xml).CalculateCRC();
  EXPECT_EQ(crc, ZlibCrc(m, SafetyBoardParams::kDefaultCrcIntegrityConstant));
  EXPECT_EQ(Parse(xml).CalculateCRC(), crc);
  // The sign of a product of inertia changes it; gravity and the link 6 limits do not.
  const std::string ixy = "Name=\"link2_inertia_Ixy\" Value=\"" + armfix::Num(m.inertia[1][3]) + "\"";
  EXPECT_NE(Parse(Replace(xml, ixy, "Name=\"link2_inertia_Ixy\" Value=\"" + armfix::Num(-m.inertia[1][3]) + "\""))
                .CalculateCRC(),
            crc);
  EXPECT_EQ(Parse(Replace(xml, "Name=\"gravity_z\" Value=\"-9.81\"", "Name=\"gravity_z\" Value=\"-9.8\""))
                .CalculateCRC(),
            crc);
  EXPECT_EQ(Parse(Replace(xml, "Name=\"link6_max_position\" Value=\"3.75\"", "Name=\"link6_max_position\" Value=\"2\""))
                .CalculateCRC(),
            crc);
  // 0.5 and 5e-1 are the same float.
  armfix::SafetyModel half = m;
  half.sphere_inner = 0.5f;
  const std::string a = armfix::SafetyBoardXml(half, {});
  const std::string b = Replace(a, "Name=\"sphere_inner_radius\" Value=\"0.5\"", "Name=\"sphere_inner_radius\" Value=\"5e-1\"");
  EXPECT_EQ(Parse(a).CalculateCRC(), Parse(b).CalculateCRC());
  EXPECT_NE(Parse(a).CalculateCRC(), crc);
}

TEST(SafetyParams, ControlWordFlangeAndDecelerationTime) {
  const struct {
    const char* entries;
    std::uint32_t word;
  } cases[] = {
      {"<non_sdo Name='input_configuration' Value='1'/><non_sdo Name='plane_configuration' Value='2'/>"
       "<non_sdo Name='plane_activation' Value='3'/>",
       2147680769u},
      {"", 2147483648u},
      {"<non_sdo Name='input_configuration' Value='256'/>", 0x80000100u},
      {"<non_sdo Name='plane_configuration' Value='1'/>", 0x80000100u},
  };
  for (const auto& c : cases) {
    LogCapture log;
    SafetyBoardParams p = Parse(std::string("<slave Name='S'><sdo_address Index='0x8001'><sdo Name='config_control_word' "
                                            "Value='0' SubIndex='1' Type='UDINT' Access='RW'/></sdo_address>") +
                                c.entries +
                                "<non_sdo Name='rotation_flange_in_frame7' Value='1 2 3 4 5 6 7 8 9'/>"
                                "<non_sdo Name='position_flange_in_frame7' Value='0 0 0.05'/></slave>");
    p.Initialize();
    EXPECT_EQ(p.config_control_word(), c.word) << c.entries;
    EXPECT_EQ(p.parsed_sdo().at("config_control_word").value, std::to_string(c.word));
    EXPECT_EQ(p.rotation_flange_in_frame7().col(0), Eigen::Vector3f(1, 2, 3));
    EXPECT_FLOAT_EQ(p.position_flange_in_frame7().z(), 0.05f);
  }
}

TEST(SafetyParams, ArmModelMatchesKdlFramesOfTheSameMdhValues) {
  LogCapture log;
  const armfix::SafetyModel m;
  SafetyBoardParams p = Parse(armfix::SafetyBoardXml(m, {}));
  ASSERT_EQ(p.ParseFromXmlString(armfix::SlaveXml("S", {}, {{"position_flange_in_frame7", "0 0 0.107"},
                                                           {"rotation_flange_in_frame7", "0 1 0 -1 0 0 0 0 1"}}),
                                 1, ""),
            0);
  p.Initialize();
  const DynamicsParams d = p.DynamicsParameters();
  ASSERT_EQ(d.body_masses.size(), 9u);
  ASSERT_EQ(d.joint_rotations.size(), 8u);
  EXPECT_EQ(d.body_names.back(), "flange");
  EXPECT_EQ(d.joint_names.back(), "link7_to_flange");
  EXPECT_DOUBLE_EQ(d.gravity.z(), -9.81);
  EXPECT_TRUE(log.contains("[CHIRALITY] Left (normal) arm detected"));
  for (int n = 0; n < 7; ++n) {
    const double a = m.a[n], dd = m.d[n], alpha = m.alpha[n];
    const KDL::Frame f = KDL::Frame::DH_Craig1989(a, alpha, dd, 0.0);
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(d.joint_translations[n][r], f.p[r], 1e-6) << "joint " << n + 1;
      for (int c = 0; c < 3; ++c)  // the model holds the transpose of the child frame's rotation
        EXPECT_NEAR(d.joint_rotations[n](c, r), f.M(r, c), 1e-6) << "joint " << n + 1;
    }
  }
  // alpha 3 = pi/2, d 3 = 0.316: the offset lies along -y of the parent.
  EXPECT_NEAR(d.joint_translations[2].y(), -0.316, 1e-6);
  EXPECT_NEAR(d.joint_translations[7].z(), 0.107, 1e-6);
  EXPECT_EQ(d.joint_rotations[7](1, 0), 1.0);  // the first three values of the file form the first column
  const double inertiaIxy = m.inertia[1][3];
  EXPECT_NEAR(d.body_inertias[2](0, 1), inertiaIxy, 1e-9);
  EXPECT_NEAR(d.body_inertias[2](1, 0), inertiaIxy, 1e-9);
}

TEST(SafetyParams, ChiralityMessages) {
  const struct {
    const char* min;
    const char* max;
    const char* text;
  } cases[] = {{"-2.0", "1.0", "[CHIRALITY] Right (mirror) arm detected"},
               {"-1.0", "1.0", "[CHIRALITY] Failed to determine arm chirality"},
               {"0.5", "1.0", "[CHIRALITY] Left (normal) arm detected"}};
  for (const auto& c : cases) {
    LogCapture log;
    SafetyBoardParams p = Parse(std::string("<slave Name='S'><sdo_address Index='1'>"
                                            "<sdo Name='link6_min_position' Value='") +
                                c.min + "' SubIndex='1' Type='REAL' Access='RW'/><sdo Name='link6_max_position' Value='" +
                                c.max + "' SubIndex='2' Type='REAL' Access='RW'/></sdo_address></slave>");
    (void)p.DynamicsParameters();
    EXPECT_TRUE(log.contains(c.text)) << c.min;
  }
}

namespace {
struct FakeJoint : JointSlave {
  float raw = 0;
  void CopyPDOFromEthercatToProtobuf(pdo::JointEthercatRead&) override {}
  void CopyPDOFromProtobufToEthercat(const pdo::JointEthercatWrite&) override {}
  std::string ReadFirmwareVersion() const override { return {}; }
  float GearRatio() override { return 0; }
  float MotorKt() override { return 0; }
  float MotorInertia() override { return 0; }
  float JointStiffness() override { return 0; }
  float MaxMotorTemperature() override { return 0; }
  float MaxContinuousCurrent() override { return 0; }
  float FrictionViscousCoefficient() override { return 0; }
  float PositionKp() override { return 0; }
  float PositionKi() override { return 0; }
  float PositionKd() override { return 0; }
  float PositionKt() override { return 0; }
  float PositionKs() override { return 0; }
  float IntegralClamp() override { return 0; }
  float TorqueKt() override { return 0; }
  float TorqueKs() override { return 0; }
  float FrictionObserverLimit() override { return 0; }
  float DecelerationDamping() override { return 0; }
  float DecelerationTransitionTime() override { return 0; }
  std::uint16_t ReadJcbProcessorFaultCode() override { return 0; }
  std::uint16_t ReadJsbProcessorFaultCode() override { return 0; }
  std::uint8_t ReadMotorTemperature() override { return 0; }
  std::uint8_t ReadMcuTemperature() override { return 0; }
  void RequestTorqueSensorCalibData() override {}
  bool TorqueSensorCalibData(std::uint16_t&, std::uint16_t&) override { return true; }
  float LinkPositionRaw() override { return raw; }
};
}  // namespace

TEST(SafetyBoardImage, StateRuleFaultTriggerAndToolWords) {
  alignas(8) std::uint8_t in[64] = {}, out[160] = {};
  const EC_T_CFG_SLAVE_INFO rec = LocalRecord(0, 0);
  EcSafetyBoardSlave s(1, &rec);
  s.SetPdoPointer(in, out);
  pdo::SafetyBoardEthercatRead read;
  const std::uint8_t bytes[] = {0, 8, 12, 8, 8, 40};
  const std::uint32_t expected[] = {0, 0, 12, 12, 12, 40};
  for (int i = 0; i < 6; ++i) {
    in[16] = bytes[i];
    s.CopyPDOFromEthercatToProtobuf(read);
    EXPECT_EQ(static_cast<std::uint32_t>(read.system_state()), expected[i]) << i;
  }
  EcSafetyBoardSlave first(1, &rec);
  first.SetPdoPointer(in, out);
  in[16] = 8;
  first.CopyPDOFromEthercatToProtobuf(read);
  EXPECT_EQ(static_cast<std::uint32_t>(read.system_state()), 8u);

  std::vector<FakeJoint> joints(7);
  std::vector<JointSlave*> list;
  pdo::ArmState state;
  for (int i = 0; i < 7; ++i) state.add_joint();
  for (int i = 0; i < 7; ++i) {
    joints[i].raw = 0.1f * i;
    list.push_back(&joints[i]);
    state.mutable_joint(i)->set_spdu_header(100 + i);
    state.mutable_joint(i)->set_crc_signature(200 + i);
    state.mutable_joint(i)->set_torque(1.5f * i);
  }
  pdo::ArmCommand cmd;
  cmd.mutable_tool()->set_mass(1.25f);
  cmd.mutable_tool()->set_com_z(0.1f);
  // flange at (0, 0, 0.05) with identity rotation
  ASSERT_EQ(s.Params()->ParseFromXmlString(armfix::SlaveXml("S", {}, {{"position_flange_in_frame7", "0 0 0.05"},
                                                                     {"rotation_flange_in_frame7", "1 0 0 0 1 0 0 0 1"}}),
                                           1, ""),
            0);
  {
    LogCapture log;
    s.Params()->Initialize();
  }
  s.UpdateMonitoredStates(&state, &cmd, list);
  EXPECT_EQ(At<std::uint32_t>(out, 2 + 4 * 6), 106u);
  EXPECT_EQ(At<std::uint32_t>(out, 30 + 4 * 6), 206u);
  EXPECT_EQ(At<float>(out, 58 + 4 * 3), 0.3f);
  EXPECT_EQ(At<float>(out, 86 + 4 * 2), 3.0f);
  EXPECT_EQ(At<std::uint16_t>(out, 114), 1250);
  EXPECT_EQ(At<std::int16_t>(out, 116), 0);
  EXPECT_EQ(At<std::int16_t>(out, 118), 0);
  EXPECT_EQ(At<std::int16_t>(out, 120), 150);
  EXPECT_EQ(At<std::int16_t>(out, 126), 50);  // tcp (0, 0, 0) + flange

  s.TriggerFault();
  s.UpdateMonitoredStates(&state, &cmd, list);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(At<std::uint32_t>(out, 2 + 4 * i), 0u) << i;
    EXPECT_EQ(At<std::uint32_t>(out, 30 + 4 * i), 200u + i) << i;
  }
  // No tool: mass 0 and the flange position as both points.
  pdo::ArmCommand none;
  s.UpdateMonitoredStates(&state, &none, list);
  EXPECT_EQ(At<std::uint16_t>(out, 114), 0);
  EXPECT_EQ(At<std::int16_t>(out, 120), 50);
  // Coordinates out of range or NaN are sent as -32768.
  EXPECT_EQ(EcSafetyBoardSlave::CoordinateWord(40.0f), -32768);
  EXPECT_EQ(EcSafetyBoardSlave::CoordinateWord(NAN), -32768);
  EXPECT_EQ(EcSafetyBoardSlave::CoordinateWord(-0.0019f), -1);

  // More joints in the state than joint slaves: only the slaves' joints are sent.
  state.add_joint();
  state.add_joint();
  list.resize(3);
  std::memset(out, 0, sizeof out);
  s.UpdateMonitoredStates(&state, &cmd, list);
  EXPECT_EQ(At<float>(out, 86 + 4 * 2), 3.0f);
  EXPECT_EQ(At<float>(out, 86 + 4 * 3), 0.0f);
}

class SafetyOnBus : public ArmBus {};

TEST_F(SafetyOnBus, LoadsBothFilesChecksCrcAndWritesTheControlWord) {
  TempDir dir;
  LogCapture log;
  armfix::WriteArmParamSet(dir.str());
  const EC_T_CFG_SLAVE_INFO rec = Record(kSafetyBoard);
  EcSafetyBoardSlave s(1, &rec);
  ASSERT_EQ(s.LoadEncryptedParameterFile(dir.str() + "safety_board.xml", kSafetyBoard, ""), 0) << log.text();
  ASSERT_EQ(s.LoadSafetyFunctionsParameterFile(dir.str() + "safety_functions.xml", kSafetyBoard, ""), 0);
  EXPECT_EQ(s.Params()->parsed_sdo().at("config_control_word").value, "2147680769");
  EXPECT_EQ(s.WriteAllSdoParameter(), 0) << log.text();
  std::uint32_t word;
  std::memcpy(&word, EcSimDictionary(kSafetyBoard)->Find(0x8001, 1)->data.data(), 4);
  EXPECT_EQ(word, 2147680769u);
  EXPECT_EQ(s.ReadFirmwareVersion(), "2.1.0.k");
  EXPECT_EQ(s.ReadProcessorFaultCode(), 0u);

  armfix::Options bad;
  bad.corruptCrc = true;
  armfix::WriteScrambled(dir.str() + "bad.xml", armfix::SafetyBoardXml(armfix::SafetyModel(), bad));
  EcSafetyBoardSlave t(1, &rec);
  EXPECT_EQ(t.LoadEncryptedParameterFile(dir.str() + "bad.xml", kSafetyBoard, ""), 1);
  EXPECT_TRUE(log.contains("[Safety Board]:  crc mismatch in xml parameters. reference value: "));
}
