// The shared message definitions the calibration schemas import.
#include <gtest/gtest.h>

#include "CommonDefs.pb.h"

// Pins default values and encoded bytes of the shared messages, so that a changed default, field
// number or packing is noticed here.
TEST(CommonDefs, DefaultsAndWireLayout) {
  const proto::Pose pose;
  EXPECT_EQ(pose.pos().x(), 0.0);
  EXPECT_EQ(pose.pos().z(), 0.0);
  EXPECT_EQ(pose.quat().w(), 1.0);
  EXPECT_EQ(pose.quat().x(), 0.0);
  const proto::ReturnValue rv;
  // An unset return value reads as a fault, not as success.
  EXPECT_EQ(rv.error_code(), proto::ReturnValue_ErrorCode_FAULT);
  EXPECT_EQ(proto::ReturnValue_ErrorCode_OK, 1);
  EXPECT_EQ(proto::ReturnValue_ErrorCode_CRITICAL_FAULT, -1);

  // Key point lists travel under field number 2.
  proto::KeyPoints2D k2;
  k2.add_kpts_list()->set_x(1);
  std::string bytes = k2.SerializeAsString();
  ASSERT_FALSE(bytes.empty());
  // The tag byte is the field number shifted by three plus wire type 2, here 18.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), (2u << 3) | 2u);
  proto::KeyPoints3D k3;
  k3.add_kpts_list()->set_z(1);
  bytes = k3.SerializeAsString();
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), (2u << 3) | 2u);

  // Repeated scalars use the packed encoding: one length-delimited field.
  proto::ProtoVectorXd v;
  v.add_data(1.0);
  v.add_data(2.0);
  bytes = v.SerializeAsString();
  ASSERT_EQ(bytes.size(), 18u);
  // Size alone proves nothing, since two unpacked doubles also take 2 * (1 + 8) = 18 bytes; wire
  // type 2 shows the packing.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), (1u << 3) | 2u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 16u);
  proto::ArrayProto a;
  a.add_shape(2);
  a.add_data(1.5f);
  proto::ArrayProto back;
  ASSERT_TRUE(back.ParseFromString(a.SerializeAsString()));
  EXPECT_EQ(back.data(0), 1.5f);
}
