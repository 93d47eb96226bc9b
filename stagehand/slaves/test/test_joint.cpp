// Joint slave and joint parameters: process-image layout, gain words,
// linearisation, parameter file load, SDO write-and-check with the update
// confirmation, and the torque-sensor calibration hand-shake.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ArmParamSet.h"
#include "SlaveTestUtil.h"
#include "ec_joint_slave.h"

using namespace zarnik::arm_driver;
using namespace slavetest;

namespace {
// Builds a slave document without an XML declaration. The 120, 0.1 and 2 here are the factors of
// the torque limit checked below. Text passed as nonSdo lands after the sdo_address blocks, so a
// test can add entries without touching the object list.
std::string JointDoc(const std::string& nonSdo, const std::string& firmware = "1.3.0.q", const std::string& id = "3") {
  return "<slave Name='J'><sdo_address Index='0x9000'><sdo Name='firmware_version' Value='" + firmware +
         "' SubIndex='1' Type='STRING' Access='RO'/></sdo_address><sdo_address Index='0x8000'>"
         "<sdo Name='gear_ratio' Value='120' SubIndex='1' Type='REAL' Access='RW'/>"
         "<sdo Name='motor_kt' Value='0.1' SubIndex='2' Type='REAL' Access='RW'/>"
         "<sdo Name='motor_continuous_current_limit' Value='2' SubIndex='3' Type='REAL' Access='RW'/>"
         "<sdo Name='connection_id' Value='" + id + "' SubIndex='4' Type='USINT' Access='RW'/>"
         "</sdo_address>" + nonSdo + "</slave>";
}
}  // namespace

// The rows fit result = -P(u) with u = -raw, where the last coefficient is the constant term. Raw
// 1.25 with "1 0" at the end gives P = -1.25 and so 1.25 again; with only a constant 0.5 the raw
// value drops out and -0.5 remains. All zeros, or fewer than six numbers, leave the linearisation
// unconfigured.
TEST(JointParamsInit, LinearisationTypeAndLimits) {
  const struct {
    const char* coeffs;
    bool configured;
    float raw, expected;
    const char* log;
  } cases[] = {
      {"0 0 0 0 0 0", false, 1.25f, 1.25f, "Link encoder linearization not configured."},
      {"0 0 0 0 1 0", true, 1.25f, 1.25f, nullptr},
      {"0 0 0 0 0 0.5", true, 1.25f, -0.5f, nullptr},
      {"0 0 0 0 0.5", false, 1.25f, 1.25f, "Failed to parse value [6] of <link_encoder_linearization>"},
      {"0 0 0 0.1 1 0", true, 1.0f, 1.0f - 0.1f, nullptr},  // u = -1: P = 0.1 - 1
  };
  for (const auto& c : cases) {
    LogCapture log;
    JointParams p;
    // The empty slave name takes the first slave in the document. Parsing succeeds even for the
    // five-number list, because the coefficients are not judged until Initialize().
    ASSERT_EQ(p.ParseFromXmlString(JointDoc(std::string("<non_sdo Name='link_encoder_linearization' Value='") +
                                            c.coeffs +
                                            "'/><non_sdo Name='link_position_min' Value='-2'/>"
                                            "<non_sdo Name='link_position_max' Value='2'/>"
                                            "<non_sdo Name='joint_type' Value='KM5'/>"),
                                   1, ""),
              0);
    p.Initialize();
    EXPECT_EQ(p.IsEncoderLinearizationConfigured(), c.configured) << c.coeffs;
    if (c.configured) {
      EXPECT_FLOAT_EQ(p.LinearizedLinkPosition(c.raw), c.expected) << c.coeffs;
    }
    // The number in the message counts from one: five coefficients are given, so value [6] is the
    // one reported.
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.coeffs;
    }
    EXPECT_EQ(p.joint_type(), JointParams::KM5);
    // 120 (gear ratio) x 0.1 (motor_kt) x 2 (continuous current limit) = 24.
    EXPECT_FLOAT_EQ(p.motor_continuous_torque_limit(), 24.0f);
    // The document has no entry for this limit, and it then reads as zero.
    EXPECT_EQ(p.friction_observer_limit(), 0.0f);
    // The id comes back as the character '3', code 51, not as the number 3. The drive's object
    // holds the number, as the bus test below checks.
    EXPECT_EQ(p.connection_id(), '3');
  }
  // An unknown joint type does not fail the parse. Initialize() only reports it in the log and
  // keeps the type the object already had, so a caller sees no error code.
  LogCapture log;
  JointParams p;
  ASSERT_EQ(p.ParseFromXmlString(JointDoc("<non_sdo Name='joint_type' Value='KM9'/>"), 1, ""), 0);
  p.Initialize();
  EXPECT_TRUE(log.contains("Invalid joint type KM9"));
  EXPECT_EQ(p.joint_type(), JointParams::KM1);  // unchanged
}

TEST(JointSlaveImage, InputsOutputsAndGainWords) {
  // Both buffers start zeroed and are larger than the highest offset used: the last input read
  // ends at byte 8 + 35, the last output at 16 + 29.
  alignas(8) std::uint8_t in[96] = {}, out[96] = {};
  // The record gives its offsets in bits: inputs start at byte 8 and outputs at byte 16.
  // SetPdoPointer() gets the start of each whole image, and the slave adds its own offset.
  const EC_T_CFG_SLAVE_INFO rec = LocalRecord(8 * 8, 16 * 8);
  EcJointSlave j(3, &rec);
  j.SetPdoPointer(in, out);
  in[8] = 200;
  const float torque = 12.5f, link = 0.75f;
  // The fields are packed at odd offsets, so the test moves them with memcpy instead of through a
  // float pointer.
  std::memcpy(in + 8 + 3, &torque, 4);
  std::memcpy(in + 8 + 11, &link, 4);
  const std::uint32_t header = 0xA1B2C3D4;
  std::memcpy(in + 8 + 31, &header, 4);
  pdo::JointEthercatRead read;
  // Set before the copy, so that a copy which cleared or rebuilt the message would show up in the
  // last check of this block.
  read.set_motor_temperature(55);
  j.CopyPDOFromEthercatToProtobuf(read);
  EXPECT_EQ(static_cast<std::uint32_t>(read.status_word()), 200u);
  EXPECT_EQ(read.torque(), torque);
  EXPECT_EQ(read.link_position(), link);
  EXPECT_EQ(j.LinkPositionRaw(), link);
  EXPECT_EQ(read.spdu_header(), header);
  EXPECT_EQ(read.motor_temperature(), 55u);  // not process data: untouched

  // Gains go out as 16-bit words with the fraction cut off. kt is scaled by 1000 first: 0.0125
  // gives 12.5, sent as 12. kp is not scaled: 99.9 gives 99, -1 wraps to 65535 and 70000 to 70000
  // - 65536 = 4464. 1e7 scaled is 1e10, beyond 32 bits, and gives 0, as does NaN.
  const struct {
    float kt, kp;
    std::uint16_t ktWord, kpWord;
  } gains[] = {{0.0125f, 99.9f, 12, 99}, {1e7f, -1.0f, 0, 65535}, {NAN, 70000.0f, 0, 4464}};
  for (const auto& g : gains) {
    pdo::JointEthercatWrite w;
    w.set_control_word(pdo::JointEthercatWrite::CONTROL_WORD_ENABLE_OP);
    // Wider than the 16-bit field on purpose: only the low half, 0x2345, may arrive.
    w.set_brightness_desired(0x12345);
    w.set_gain_kt(g.kt);
    w.set_gain_kp(g.kp);
    w.set_feedforward_torque(3.0f);
    j.CopyPDOFromProtobufToEthercat(w);
    std::uint16_t kt, kp, bright;
    std::memcpy(&kt, out + 16 + 11, 2);
    std::memcpy(&kp, out + 16 + 15, 2);
    std::memcpy(&bright, out + 16 + 1, 2);
    EXPECT_EQ(kt, g.ktWord) << g.kt;
    EXPECT_EQ(kp, g.kpWord) << g.kp;
    EXPECT_EQ(out[16], 5);
    EXPECT_EQ(bright, 0x2345);
    float ff;
    std::memcpy(&ff, out + 16 + 25, 4);
    EXPECT_EQ(ff, 3.0f);
  }
}

// Adds a generated parameter file for joint 3 and that joint's bus record to the simulated arm.
// File and record must name the same joint: kJoint1 + 2 is the third one, which matches the 3
// given to JointXml().
class JointOnBus : public ArmBus {
protected:
  void SetUp() override {
    ArmBus::SetUp();
    armfix::WriteScrambled(dir_.str() + "joint.xml", armfix::JointXml(3, {}));
    rec_ = Record(kJoint1 + 2);
  }
  TempDir dir_;
  EC_T_CFG_SLAVE_INFO rec_{};
};

TEST_F(JointOnBus, LoadWriteCheckAndConfirm) {
  LogCapture log;
  EcJointSlave j(static_cast<std::uint16_t>(rec_.dwSlaveId), &rec_);
  ASSERT_EQ(j.LoadEncryptedParameterFile(dir_.str() + "joint.xml", rec_.dwSlaveId, ""), 0) << log.text();
  // The prefix carries the joint number only once a load has succeeded; the load tests below show
  // "[JOINT]" after a refused one.
  EXPECT_EQ(j.LogPrefix(), "[A3/7] ");
  EXPECT_EQ(j.GearRatio(), 101.0f);
  EXPECT_FLOAT_EQ(j.PositionKp(), 99.9f);
  EXPECT_EQ(j.ReadFirmwareVersion(), "1.3.0.q");
  // The result is a count of failures, so 0 means that every write and the check after it passed.
  EXPECT_EQ(j.WriteAllSdoParameter(), 0) << log.text();
  EXPECT_EQ(log.count("Max param update tries exceeded"), 0);
  // connection id reached the drive
  EXPECT_EQ(EcSimDictionary(rec_.dwSlaveId)->Find(0x8002, 2)->data[0], 3);

  // Flag never confirmed: read three times, one error; the sum is unchanged.
  log.clear();
  SetDict(rec_.dwSlaveId, 0x8002, 1, "0");
  // This points into the simulated drive's own dictionary, so the read-only mark takes effect on
  // the next write.
  auto* entry = EcSimDictionary(rec_.dwSlaveId)->Find(0x8002, 1);
  entry->readOnly = true;  // the drive keeps its 0
  EXPECT_EQ(j.WriteAllSdoParameter(), 1);  // only the refused write of the flag counts
  // The two blanks are intended: one ends the prefix and one starts the message. Running out of
  // tries is logged but adds nothing to the returned count.
  EXPECT_EQ(log.count("[A3/7]  Max param update tries exceeded"), 1);

  // A drive whose identity object differs is not written at all.
  SetDict(rec_.dwSlaveId, 0x9000, 2, "9");
  // A marker value that differs from the parameter file. If the write went ahead despite the
  // identity mismatch, the file's motor_kt would replace it.
  SetDict(rec_.dwSlaveId, 0x8000, 2, "0.5");
  EXPECT_EQ(j.WriteAllSdoParameter(), 1);
  float kt;
  std::memcpy(&kt, EcSimDictionary(rec_.dwSlaveId)->Find(0x8000, 2)->data.data(), 4);
  EXPECT_EQ(kt, 0.5f);
}

TEST_F(JointOnBus, CalibrationHandshakeAndDiagnostics) {
  LogCapture log;
  EcJointSlave j(static_cast<std::uint16_t>(rec_.dwSlaveId), &rec_);
  ASSERT_EQ(j.LoadEncryptedParameterFile(dir_.str() + "joint.xml", rec_.dwSlaveId, ""), 0);
  j.RequestTorqueSensorCalibData();
  // Distinct start values show that a refused read leaves both arguments alone.
  std::uint16_t a = 1, b = 2;
  EXPECT_FALSE(j.TorqueSensorCalibData(a, b));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // The test plays the drive's part here: it puts 0 in 0x7000:7 and a result in 0x7000:5, and from
  // then on the read succeeds.
  SetDict(rec_.dwSlaveId, 0x7000, 7, "0");
  SetDict(rec_.dwSlaveId, 0x7000, 5, "1234");
  EXPECT_TRUE(j.TorqueSensorCalibData(a, b));
  EXPECT_EQ(a, 1234);
  // The test sets only the first value; this one is what the simulated drive already holds.
  EXPECT_EQ(b, 32768);
  EXPECT_EQ(j.ReadMotorTemperature(), 35);
  EXPECT_EQ(j.ReadMcuTemperature(), 40);
  EXPECT_EQ(j.ReadJcbProcessorFaultCode(), 0);
}

// The firmware check uses the first word of the version and, in it, the text after the last dot.
// So "q" and "1.3.0.q more" pass, while "Q" and "qq" do not: case and length both count. A
// connection id of 0 fails the load as well.
TEST(JointLoad, FirmwareLetterConnectionIdAndMissingFile) {
  TempDir dir;
  const EC_T_CFG_SLAVE_INFO rec = LocalRecord(0, 0);
  const struct {
    const char* firmware;
    const char* id;
    int result;
    const char* log;
  } cases[] = {
      {"1.3.0.q", "7", 0, nullptr},         {"q", "7", 0, nullptr},
      {"1.3.0.q more", "7", 0, nullptr},    {"1.3.0.Q", "7", 1, "[JOINT]expected firmware q, but parameter xml has firmware Q"},
      {"1.3.0.qq", "7", 1, "has firmware qq"}, {"1.3.0.q", "0", 1, "Check connection id, should be a non-zero value"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // The damping entry has to be there, since a load without it is refused, which would hide the
    // result each row is after.
    armfix::WriteScrambled(dir.str() + "j.xml", "<?xml version='1.0'?>" +
                                                    JointDoc("<non_sdo Name='deceleration_damping' Value='80'/>",
                                                             c.firmware, c.id));
    EcJointSlave j(0, &rec);
    EXPECT_EQ(j.LoadEncryptedParameterFile(dir.str() + "j.xml", 4, ""), c.result) << c.firmware << " " << c.id;
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
    // The 7 comes from the file's connection id, not from the slave id 4 passed to the load.
    EXPECT_EQ(j.LogPrefix(), c.result == 0 ? "[A7/7] " : "[JOINT]");
    // The slave id is stored even when the load is refused.
    EXPECT_EQ(j.Params()->slave_id(), 4);
  }
  LogCapture log;
  EcJointSlave j(0, &rec);
  EXPECT_EQ(j.LoadEncryptedParameterFile(dir.str() + "none.xml", 0, ""), 1);
  EXPECT_TRUE(log.contains("Could not open: " + dir.str() + "none.xml"));
  EXPECT_TRUE(j.Params()->parsed_sdo().empty());
}

// The arm driver's own deceleration brakes a joint with its "deceleration_damping"
// alone: a value that cannot bring the joint (rotor 2e-5 x 101^2 = 0.204 kg m^2) from
// its velocity limit (2.5 rad/s) to rest within the stop's bound fails the load, with
// the joint, the value and why. Its least value there: 0.204 ln(2.5 / 0.035) / 0.63,
// 1.38, in whole units 2.
TEST(JointLoad, RefusesADecelerationDampingThatCannotStopTheJoint) {
  TempDir dir;
  const EC_T_CFG_SLAVE_INFO rec = LocalRecord(0, 0);
  const struct {
    const char* damping;  // null: no entry
    int result;
    const char* log;
    // Rows that leave out the last two members get the sample file's own limit and inertia, so the
    // replacements below then change nothing.
    const char* velocityLimit = "2.5";
    const char* motorInertia = "2e-05";
  } cases[] = {
      {"0", 1,
       "[A3/7] deceleration_damping 0 N m s/rad is not positive: the arm driver's own deceleration would not brake "
       "the joint"},
      {"-4", 1,
       "[A3/7] deceleration_damping -4 N m s/rad is not positive: the arm driver's own deceleration would speed up "
       "the joint"},
      {"nan", 1, "[A3/7] deceleration_damping \"nan\" is no number"},
      {"fast", 1, "[A3/7] deceleration_damping \"fast\" is no number"},
      {"80 Nms", 1, "[A3/7] deceleration_damping \"80 Nms\" is no number"},
      {"", 1, "[A3/7] deceleration_damping \"\" is no number"},
      {nullptr, 1, "[A3/7] deceleration_damping is missing"},
      {"1", 1, "[A3/7] deceleration_damping 1 N m s/rad cannot stop the joint from its velocity limit of 2.5 rad/s "
               "within the stop's 705 ms: its inertia of 0.204 kg m^2 needs at least 2 N m s/rad (whole units)"},
      {"1.9", 1, "[A3/7] deceleration_damping 1.9 N m s/rad cannot stop the joint"},  // the drive gets 1
      {"2", 0, nullptr},
      {"80", 0, nullptr},  // the sample's
      // No speed to stop from: any braking torque the drive receives at all.
      {"0.5", 1, "[A3/7] deceleration_damping 0.5 N m s/rad cannot stop the joint from its velocity limit of 0 rad/s "
                 "within the stop's 705 ms: its inertia of 0.204 kg m^2 needs at least 1 N m s/rad", "0"},
      {"1", 0, nullptr, "0"},
      // No inertia known: still a braking torque the drive receives (0.5 reaches it as 0).
      {"0.5", 1, "[A3/7] deceleration_damping 0.5 N m s/rad cannot stop the joint from its velocity limit of 2.5 rad/s "
                 "within the stop's 705 ms: its inertia of 0 kg m^2 needs at least 1 N m s/rad", "2.5", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damping ? c.damping : "(none)");
    std::string xml = armfix::JointXml(3, {});
    const std::string entry = "<non_sdo Name=\"deceleration_damping\" Value=\"80\"/>";
    const auto at = xml.find(entry);
    // Replacing needs an exact match of the generated text. If JointXml() changes its format, the
    // test stops here and does not go on with an unedited file.
    ASSERT_NE(at, std::string::npos) << xml;
    // A null damping removes the entry, while "" keeps it with an empty value; the two give
    // different messages.
    xml.replace(at, entry.size(),
                c.damping ? "<non_sdo Name=\"deceleration_damping\" Value=\"" + std::string(c.damping) + "\"/>" : "");
    // The pattern stops after the value, so the entry's other attributes stay as generated.
    const std::string limit = "<sdo Name=\"link_velocity_limit\" Value=\"2.5\"";
    const auto lat = xml.find(limit);
    ASSERT_NE(lat, std::string::npos) << xml;
    xml.replace(lat, limit.size(), "<sdo Name=\"link_velocity_limit\" Value=\"" + std::string(c.velocityLimit) + "\"");
    const std::string motor = "<sdo Name=\"motor_inertia\" Value=\"2e-05\"";
    const auto mat = xml.find(motor);
    ASSERT_NE(mat, std::string::npos) << xml;
    xml.replace(mat, motor.size(), "<sdo Name=\"motor_inertia\" Value=\"" + std::string(c.motorInertia) + "\"");
    armfix::WriteScrambled(dir.str() + "j.xml", xml);
    LogCapture log;
    EcJointSlave j(0, &rec);
    EXPECT_EQ(j.LoadEncryptedParameterFile(dir.str() + "j.xml", 3, ""), c.result) << log.text();
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << log.text();
      // The refusal message already names the joint as [A3/7], yet the slave's own prefix stays at
      // its default because the load failed.
      EXPECT_EQ(j.LogPrefix(), "[JOINT]");
    }
  }
}
