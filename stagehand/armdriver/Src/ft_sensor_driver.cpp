/*
 * Turns six raw channel readings into a force and torque vector through a 6x12 calibration matrix,
 * corrects it for temperature drift and feeds it with the motion readings to the contact observer.
 * InitCalibration loads the calibration from the slave's parameters, so it has to come before the
 * first useful reading. In the cycle, one copy method fills the read message and the other applies
 * tool, tare and filter requests. A changed filter cutoff is only noted in the cycle; SetSDO sends
 * it later, with two atomics as the link between them.
 */
#include "ft_sensor_driver.h"

#include <cmath>

#include "params_base.h"

namespace zarnik::arm_driver {

namespace {
constexpr float kDegToRad = 0.017453292f;
constexpr float kSampleTime = 0.001f;

// Resizing first gives Set three existing elements to write, whatever size the field had; a field
// already three long keeps its storage.
void Set3(google::protobuf::RepeatedField<float>* field, const Eigen::Vector3f& v) {
  field->Resize(3, 0.0f);
  for (int i = 0; i < 3; ++i) field->Set(i, v[i]);
}
}  // namespace

// Registers a default mass part under tool_part_, so the first set_tool request has an entry to
// remove, and gives both sensor frames an identity pose until InitCalibration runs.
FTSensorDriver::FTSensorDriver() {
  SetAccelerationSensorFrame(Eigen::Vector3f::Zero(), Eigen::Matrix3f::Identity());
  SetForceTorqueSensorFrame(Eigen::Vector3f::Zero(), Eigen::Matrix3f::Identity());
  AddToolMassProperties(tool_part_, MassProperties{});
}

FTSensorDriver::~FTSensorDriver() = default;

void FTSensorDriver::InitCalibration() {
  if (slave_ == nullptr || slave_->Params() == nullptr) return;
  const ParamsBase& p = *slave_->Params();
  // Each entry that is missing or malformed keeps its initial value; the
  // parameter model reports it.
  float gain[72] = {};
  // Eigen maps column by column here, so gain[0] to gain[5] are the six outputs' factors for the
  // first input term, and gain[6] starts the second term.
  if (p.ParsedNonSdo("gain", gain, 72) == 0) gain_ = Eigen::Map<Eigen::Matrix<float, 6, 12>>(gain);
  float v6[6] = {};
  if (p.ParsedNonSdo("offset", v6, 6) == 0) offset_ = Eigen::Map<Eigen::Matrix<float, 6, 1>>(v6);
  if (p.ParsedNonSdo("ambient_temperature_coef", v6, 6) == 0) ambient_coef_ = Eigen::Map<Eigen::Matrix<float, 6, 1>>(v6);
  if (p.ParsedNonSdo("imu_temperature_coef", v6, 6) == 0) imu_coef_ = Eigen::Map<Eigen::Matrix<float, 6, 1>>(v6);

  // Resets both outputs first, because the caller passes the same pos and rot twice and the second
  // frame must not inherit values from the first. The coordinates are read one by one: with "_y"
  // missing, y stays 0 while x and z still apply. The nine orientation values fill the matrix by
  // columns.
  auto frame = [&p](const char* prefix, const char* orientation, Eigen::Vector3f& pos, Eigen::Matrix3f& rot) {
    pos.setZero();
    rot.setIdentity();
    const std::string base(prefix);
    float x = 0.0f, y = 0.0f, z = 0.0f;
    if (p.ParsedNonSdo(base + "_x", x) == 0) pos.x() = x;
    if (p.ParsedNonSdo(base + "_y", y) == 0) pos.y() = y;
    if (p.ParsedNonSdo(base + "_z", z) == 0) pos.z() = z;
    float r[9] = {};
    if (p.ParsedNonSdo(orientation, r, 9) == 0) rot = Eigen::Map<Eigen::Matrix3f>(r);
  };
  Eigen::Vector3f pos;
  Eigen::Matrix3f rot;
  frame("force_torque_position", "force_torque_orientation", pos, rot);
  SetForceTorqueSensorFrame(pos, rot);
  frame("imu_position", "imu_orientation", pos, rot);
  SetAccelerationSensorFrame(pos, rot);

  MassProperties mount;
  float mass = 0.0f;
  if (p.ParsedNonSdo("tool_mount_mass", mass) == 0) mount.mass = mass;
  float inertia[9] = {};
  if (p.ParsedNonSdo("tool_mount_inertia", inertia, 9) == 0) mount.inertia = Eigen::Map<Eigen::Matrix3f>(inertia);
  AddToolMassProperties(tool_mount_part_, mount);
}

void FTSensorDriver::CopyPDOFromEthercatToProtobuf(FTSensorEthercatRead& read, const FTSensorCommand& command) {
  if (slave_ == nullptr) return;
  slave_->ProcessEthercatMISOData();
  Eigen::Matrix<float, 12, 1> q;
  float x[6];
  for (int i = 0; i < 6; ++i) x[i] = static_cast<float>(slave_->channel[i]) - offset_[i];
  // Six linear terms are followed by six pairwise products, in the order the gain columns expect.
  // For x = 1, 2, 3, 4, 5, 6 the products are 3, 15, 5, 8, 24 and 12. Changing this order would
  // pair the products with the wrong columns.
  q << x[0], x[1], x[2], x[3], x[4], x[5], x[0] * x[2], x[4] * x[2], x[0] * x[4], x[1] * x[3], x[5] * x[3],
      x[1] * x[5];
  const float ta = slave_->ambient_temperature;
  const float ti = slave_->imu_temperature;
  // The first cycle's temperatures become the reference, so the compensation starts at zero and
  // covers later drift only. With a coefficient of 0.5 and a reference of 25, an ambient reading
  // of 27 takes 1.0 off that component.
  if (!temperature_started_) {
    temperature_started_ = true;
    ambient_reference_ = ta;
    imu_reference_ = ti;
  }
  const float dta = ta - ambient_reference_;
  const float dti = ti - imu_reference_;
  Eigen::Matrix<float, 6, 1> w = gain_ * q;
  if (!command.disable_temperature_compensation()) {
    for (int i = 0; i < 6; ++i) {
      w[i] -= ambient_coef_[i] * dta;
      w[i] -= imu_coef_[i] * dti;
    }
  }
  const Eigen::Vector3f lin(slave_->linear_acceleration[0], slave_->linear_acceleration[1],
                            slave_->linear_acceleration[2]);
  angular_velocity_ = Eigen::Vector3f(slave_->angular_velocity[0], slave_->angular_velocity[1],
                                      slave_->angular_velocity[2]) *
                      kDegToRad;
  // Backward difference over one sample period, which assumes one call per millisecond. A step
  // from 0 to 1 degree per second is 0.01745 rad/s and gives about 17.45 rad/s². The previous
  // value must be replaced after this line, or the difference would be zero.
  const Eigen::Vector3f ang_acc = (angular_velocity_ - previous_angular_velocity_) / kSampleTime;
  previous_angular_velocity_ = angular_velocity_;
  sample_.force = w.head<3>();
  sample_.torque = w.tail<3>();
  sample_.linear_acceleration = lin;
  sample_.angular_acceleration = ang_acc;
  Update(sample_);
  // Contact() is read after Update has taken in this cycle's sample; with the observer disabled
  // the compensated sample goes out directly.
  const ForceAccel& out = command.enable_contact_observer() ? Contact() : sample_;
  Set3(read.mutable_force(), out.force);
  Set3(read.mutable_torque(), out.torque);
  Set3(read.mutable_linear_acceleration(), out.linear_acceleration);
  Set3(read.mutable_angular_acceleration(), out.angular_acceleration);
  // With the observer enabled the temperature fields are left as they were in the message, so a
  // reader may find earlier values there.
  if (!command.enable_contact_observer()) {
    read.set_ambient_temperature(ta);
    read.set_imu_temperature(ti);
  }
  // The message carries the slave's own unit, while angular_velocity_ holds the value scaled by
  // kDegToRad for the differentiation.
  Set3(read.mutable_angular_velocity(), Eigen::Vector3f(slave_->angular_velocity[0], slave_->angular_velocity[1],
                                                        slave_->angular_velocity[2]));
}

void FTSensorDriver::CopyPDOFromProtobufToEthercat(const FTSensorCommand& command, const ArmTool& tool) {
  if (slave_ == nullptr) return;
  if (command.set_tool()) {
    // The old part is removed before the new one is added, so the request replaces the tool mass.
    // This repeats on each call while set_tool stays high.
    RemoveToolMassProperties(tool_part_);
    MassProperties part;
    part.mass = tool.mass();
    part.com = Eigen::Vector3f(tool.com_x(), tool.com_y(), tool.com_z());
    // The first three inertia values form the first column; missing values are zero.
    for (int i = 0; i < 3 && i < tool.inertia_size(); ++i) part.inertia(i, 0) = tool.inertia(i);
    AddToolMassProperties(tool_part_, part);
    SetToolContactFrame(Eigen::Vector3f(tool.tcp_x(), tool.tcp_y(), tool.tcp_z()), Eigen::Matrix3f::Identity());
  }
  // A tare request held high tares once, on its rising edge.
  if (command.set_tare() && !last_set_tare_) SetTare(Sensor());
  last_set_tare_ = command.set_tare();
  const float cutoff = command.cutoff_frequency();
  const float stored = cutoff_frequency_.load();
  if (!(cutoff == stored)) {  // a NaN on either side counts as a change
    // The value is stored before the flag is raised, so whoever sees the flag also finds this
    // cutoff or a newer one.
    cutoff_frequency_.store(cutoff);
    cutoff_pending_.store(true);
  }
  // The counter is tested before it is incremented: counting from 0, the first 1001 calls leave
  // output_word alone and the next one sets it.
  if (cycle_counter_ > 1000) slave_->output_word = 1;
  ++cycle_counter_;
  slave_->ProcessEthercatMOSIData();
}

void FTSensorDriver::SetSDO() {
  if (slave_ == nullptr) return;
  // Clearing the flag before loading the value means a change arriving in between raises the flag
  // again and is sent next time. Several changes between two calls result in one SetFilter with
  // the latest value.
  if (cutoff_pending_.exchange(false)) slave_->SetFilter(cutoff_frequency_.load());
}

}  // namespace zarnik::arm_driver
