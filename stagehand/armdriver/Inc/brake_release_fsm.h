#pragma once
// Release of every joint's holding brake, each joint on its own: drive the
// motor one way until the position controller needs more than half the
// maximum continuous torque (or 500 ms pass) to find the brake, drive back
// past that point by a release distance (or give up after 3000 ms), release,
// and hold for a little over 100 ms.
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "arm_clock.h"
#include "arm_messages.h"
#include "slave_interfaces.h"

namespace zarnik::arm_driver {

class ArmDriverFSM;

class BrakeReleaseFSM {
public:
  enum State : int { INITIALIZE = 0, FIND_BRAKE_LIMIT = 1, MOVE_TO_RELEASE_POS = 2, RELEASE = 3, FINISHED = 4 };
  struct Data {
    State state = INITIALIZE;
    float direction = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    float limit = 0.0f;
    float release_distance = 0.0f;
    std::int64_t state_time = 0;
  };

  explicit BrakeReleaseFSM(ArmDriverFSM* owner);
  ~BrakeReleaseFSM();
  void Init(ArmState* state, ArmCommand* command, ArmEthercatWrite* pdo, const std::vector<JointSlave*>& joints);
  void Run(const Eigen::Ref<const Eigen::VectorXd>& gravity_torque);
  void SetEngaged(std::uint32_t joint);
  bool IsReleased(std::uint32_t joint) const;
  bool IsReleased() const;
  State state(std::uint32_t joint) const { return joint < data_.size() ? data_[joint].state : INITIALIZE; }
  const Data& data(std::uint32_t joint) const { return data_[joint]; }
  void SetClock(ClockFn clock) { clock_ = clock; }

  void InitializeState(std::uint32_t i);
  void FindBrakeLimitState(std::uint32_t i);
  void MoveToReleasePositionState(std::uint32_t i, float gravity);
  void ReleaseState(std::uint32_t i);

private:
  void CurrentControlZero(std::uint32_t i);
  std::vector<std::string> texts_;
  ArmState* arm_state_ = nullptr;
  ArmCommand* command_ = nullptr;
  ArmEthercatWrite* pdo_ = nullptr;
  std::vector<JointSlave*> joints_;
  ArmDriverFSM* owner_;
  std::vector<Data> data_;
  ClockFn clock_ = &SystemClockMicros;
};

}  // namespace zarnik::arm_driver
