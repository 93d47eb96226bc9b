// Force/torque sensor driver on a substitute sensor slave.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "ft_sensor_driver.h"
#include "params_base.h"

namespace zarnik::arm_driver {
namespace {

class FakeFT : public FTSensorSlave {
public:
  void SetFilter(float cutoff) override { filters.push_back(cutoff); }
  ParamsBase* Params() override { return &params; }
  std::string ReadFirmwareVersion() const override { return "1.0.a"; }
  void ProcessEthercatMISOData() override { ++miso; }
  void ProcessEthercatMOSIData() override { words.push_back(output_word); }
  ParamsBase params;
  std::vector<float> filters;
  std::vector<std::uint16_t> words;
  int miso = 0;
};

std::string List(int n, float first, float step) {
  std::ostringstream s;
  for (int i = 0; i < n; ++i) s << (i ? " " : "") << first + step * static_cast<float>(i);
  return s.str();
}

class FTDriverTest : public ::testing::Test {
protected:
  void Calibrate(const std::string& entries) {
    ASSERT_EQ(ft.params.ParseFromXmlString("<slave Name=\"FTSensor\">" + entries + "</slave>", 0, ""), 0);
    driver.SetSlave(&ft);
    driver.InitCalibration();
  }
  FakeFT ft;
  FTSensorDriver driver;
  FTSensorEthercatRead read;
  FTSensorCommand command;
};

TEST_F(FTDriverTest, CalibratedWrenchAndTemperatureCompensation) {
  // Gain: identity on the six linear features, column by column.
  std::ostringstream gain;
  for (int k = 0; k < 72; ++k) gain << (k ? " " : "") << ((k % 6 == k / 6 && k / 6 < 6) ? 1 : 0);
  Calibrate("<non_sdo Name=\"gain\" Value=\"" + gain.str() + "\"/>" + "<non_sdo Name=\"offset\" Value=\"" +
            List(6, 100, 0) + "\"/>" + "<non_sdo Name=\"ambient_temperature_coef\" Value=\"" + List(6, 1, 0) +
            "\"/>" + "<non_sdo Name=\"imu_temperature_coef\" Value=\"" + List(6, 0, 0) + "\"/>");
  for (int i = 0; i < 6; ++i) ft.channel[i] = static_cast<std::uint16_t>(110 + i);
  ft.ambient_temperature = 25.0f;
  ft.angular_velocity[2] = 57.29578f;  // 1 rad/s
  driver.CopyPDOFromEthercatToProtobuf(read, command);
  ASSERT_EQ(read.force_size(), 3);
  EXPECT_FLOAT_EQ(read.force(0), 10.0f);  // first sample: no temperature terms
  EXPECT_FLOAT_EQ(read.torque(2), 15.0f);
  EXPECT_NEAR(read.angular_acceleration(2), 1000.0f, 0.1f);
  EXPECT_FLOAT_EQ(read.angular_velocity(2), 57.29578f);  // reported in degrees per second
  // Two degrees warmer: each entry drops by its coefficient times the change.
  ft.ambient_temperature = 27.0f;
  driver.CopyPDOFromEthercatToProtobuf(read, command);
  EXPECT_FLOAT_EQ(read.force(0), 8.0f);
  EXPECT_NEAR(read.angular_acceleration(2), 0.0f, 1e-3f);
  command.set_disable_temperature_compensation(true);
  driver.CopyPDOFromEthercatToProtobuf(read, command);
  EXPECT_FLOAT_EQ(read.force(0), 10.0f);
  EXPECT_FLOAT_EQ(read.ambient_temperature(), 27.0f);
}

TEST_F(FTDriverTest, TareHeldHighTaresOnceAndCutoffReachesTheSensor) {
  // Gain: the first channel feature drives force x.
  std::ostringstream gain;
  for (int k = 0; k < 72; ++k) gain << (k ? " " : "") << (k == 0 ? 1 : 0);
  Calibrate("<non_sdo Name=\"gain\" Value=\"" + gain.str() + "\"/>");
  command.set_set_tare(true);
  for (int i = 0; i < 3; ++i) {
    ft.channel[0] = static_cast<std::uint16_t>(10 + i);  // the load changes while the request stays high
    driver.CopyPDOFromEthercatToProtobuf(read, command);
    driver.CopyPDOFromProtobufToEthercat(command, ArmTool::default_instance());
  }
  EXPECT_FLOAT_EQ(driver.Tare()[0], 10.0f);  // taken once, on the rising edge
  command.set_set_tare(false);
  driver.CopyPDOFromProtobufToEthercat(command, ArmTool::default_instance());
  command.set_set_tare(true);
  driver.CopyPDOFromProtobufToEthercat(command, ArmTool::default_instance());
  EXPECT_FLOAT_EQ(driver.Tare()[0], 12.0f);
  // Default commands leave no cut-off pending; a new one is pending until the SDO pass writes it.
  EXPECT_FALSE(driver.cutoff_pending());
  command.set_cutoff_frequency(250.0f);
  driver.CopyPDOFromProtobufToEthercat(command, ArmTool::default_instance());
  driver.CopyPDOFromProtobufToEthercat(command, ArmTool::default_instance());
  EXPECT_TRUE(driver.cutoff_pending());
  driver.SetSDO();
  driver.SetSDO();
  ASSERT_EQ(ft.filters.size(), 1u);
  EXPECT_FLOAT_EQ(ft.filters[0], 250.0f);
  command.set_cutoff_frequency(std::nanf(""));
  driver.CopyPDOFromProtobufToEthercat(command, ArmTool::default_instance());
  driver.SetSDO();
  driver.CopyPDOFromProtobufToEthercat(command, ArmTool::default_instance());
  EXPECT_TRUE(driver.cutoff_pending());  // NaN never equals the stored value
}

TEST_F(FTDriverTest, OutputWordTurnsOnAfterTheFirstThousandAndOneCommands) {
  Calibrate("");
  for (int i = 0; i < 1002; ++i) driver.CopyPDOFromProtobufToEthercat(command, ArmTool::default_instance());
  ASSERT_EQ(ft.words.size(), 1002u);
  EXPECT_EQ(ft.words[1000], 0u);
  EXPECT_EQ(ft.words[1001], 1u);
}

TEST_F(FTDriverTest, ToolWithShortInertiaListIsReadSafely) {
  Calibrate("");
  ArmTool tool;
  tool.set_mass(2.0f);
  tool.add_inertia(0.5f);  // fewer than three values
  command.set_set_tool(true);
  driver.CopyPDOFromProtobufToEthercat(command, tool);
  EXPECT_FLOAT_EQ(driver.Total().mass, 2.0f);
}

}  // namespace
}  // namespace zarnik::arm_driver
