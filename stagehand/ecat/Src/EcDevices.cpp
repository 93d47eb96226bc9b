// Device models of the simulated bus (behaviour documented in EcSim.h).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "EcSim.h"

namespace ecsim {

namespace {

template <typename T>
T Get(const std::uint8_t* p, std::size_t off) {
  // Fields sit at unaligned offsets (a joint's first torque word is a float at byte 3), so the
  // bytes are copied instead of reading through a cast pointer. Nothing is bounds-checked: the
  // caller must supply at least off + sizeof(T) bytes.
  T v;
  std::memcpy(&v, p + off, sizeof v);
  return v;
}
template <typename T>
void Put(std::uint8_t* p, std::size_t off, T v) {
  std::memcpy(p + off, &v, sizeof v);
}

// Joint status and control words.
constexpr std::uint8_t kReadyToSwitchOn = 3, kSwitchOn = 4, kNormal = 5, kQuickStopped = 6, kFault = 8;
constexpr std::uint8_t kCwSwitchOn = 1, kCwQuickStop = 2, kCwResume = 3, kCwDisableOp = 4, kCwEnableOp = 5,
                       kCwReleaseBrake = 6, kCwEngageBrake = 7;

// Safety board states and control words.
constexpr std::uint8_t kStartup = 0, kSync = 8, kNormalState = 12, kReleaseBrake = 24, kCat0 = 40, kCat1 = 72;
constexpr std::uint16_t kSbEnable = 1, kSbLoadParams = 2, kSbEstopRelease = 32, kSbStop1 = 64;
constexpr std::uint16_t kStatusReady = 4, kStatusNormalMode = 16, kStatusBrakeRelease = 128, kStatusStop0 = 4096,
                        kStatusStop1 = 8192, kStatusAutomatic = 32768;
constexpr std::uint8_t kInputRobotEstop = 128;
constexpr int kSyncCycles = 20;

// The cell's e-stop button (EcSimPressEmergencyStopButton): set from a signal handler.
std::atomic<bool> g_estopButton{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the e-stop button is set from a signal handler");

// An inertial unit at rest: acceleration (0, 0, 9.81) m/s^2 and no rotation, six
// floats from `off` (acceleration x, y, z, then angular velocity x, y, z).
void PutImuAtRest(std::uint8_t* in, std::size_t off) {
  constexpr float kAtRest[6] = {0.0f, 0.0f, 9.81f, 0.0f, 0.0f, 0.0f};
  for (std::size_t k = 0; k < 6; ++k) Put<float>(in, off + 4 * k, kAtRest[k]);
}

}  // namespace

// First half of a joint's cycle: settles the fault, applies at most one control word to the
// status, then turns the output image into the law for the physics step. It has to run before
// Report, which sends the status, fault and header left here.
DriveLaw JointModel::Command(const std::uint8_t* out, bool operational) {
  const std::uint32_t injected = m_injectedFault.load(std::memory_order_relaxed);
  std::uint8_t status = m_status.load(std::memory_order_relaxed);
  if (injected != 0) {
    // An injected fault is reapplied each cycle, so no control word can leave kFault while it is
    // set. Once it returns to 0, the next call clears the fault and goes to kReadyToSwitchOn, and
    // the control word of that same call already acts on the new status.
    m_fault = injected;
    status = kFault;
  } else if (m_fault != 0) {
    m_fault = 0;
    status = kReadyToSwitchOn;
  }
  const std::uint8_t cw = Get<std::uint8_t>(out, 0);
  if (operational && status != kFault) {
    // A word only acts from the status it expects, so enabling takes at least two cycles: from
    // status 3, word 1 gives 4, then word 5 gives 5. Word 5 sent straight from status 3 changes
    // nothing. The two brake words leave the status alone.
    switch (cw) {
      case kCwSwitchOn:
        if (status == kReadyToSwitchOn) status = kSwitchOn;
        break;
      case kCwEnableOp:
        if (status == kSwitchOn) status = kNormal;
        break;
      case kCwQuickStop:
        if (status == kNormal) status = kQuickStopped;
        break;
      case kCwResume:
        if (status == kQuickStopped) status = kNormal;
        break;
      case kCwDisableOp:
        if (status == kNormal || status == kQuickStopped) status = kSwitchOn;
        break;
      case kCwReleaseBrake:
        m_brakeReleased.store(true, std::memory_order_relaxed);
        break;
      case kCwEngageBrake:
        m_brakeReleased.store(false, std::memory_order_relaxed);
        break;
      default:
        break;
    }
  }
  m_status.store(status, std::memory_order_relaxed);
  ++m_header;
  // The drive's law in every mode (the gain words in whole units); the friction gain
  // only tells the controller's modes apart, which the law does not need.
  DriveLaw law;
  // The joint moves only when the bus is operational, the status is kNormal and the brake is
  // released. Losing any one of them makes the step zero its velocity and keep its position.
  law.held = !(operational && status == kNormal && m_brakeReleased.load(std::memory_order_relaxed));
  // Two torque words are added, at bytes 3 and 25. A value that is not finite may pass here,
  // because the step's Usable replaces it before use.
  law.torque = static_cast<double>(Get<float>(out, 3)) + static_cast<double>(Get<float>(out, 25));
  law.positionDesired = Get<float>(out, 7);
  law.stiffness = Get<std::uint16_t>(out, 15);
  law.damping = Get<std::uint16_t>(out, 17);
  law.velocityDesired = Get<float>(out, 21);
  return law;
}

void JointModel::Report(std::uint8_t* in, bool operational, double position, double velocity, double torqueGiven) {
  m_position.store(position, std::memory_order_relaxed);
  m_velocity = velocity;
  const float p = static_cast<float>(position);
  const float v = static_cast<float>(velocity);
  // Outside operational the torque reads 0, while position and velocity are still reported.
  const float torque = operational ? static_cast<float>(torqueGiven) : 0.0f;
  Put<std::uint8_t>(in, 0, m_status.load(std::memory_order_relaxed));
  Put<std::uint16_t>(in, 1, static_cast<std::uint16_t>(m_fault));
  Put<float>(in, 3, std::isfinite(torque) ? torque : 0.0f);
  Put<float>(in, 7, std::isfinite(torque) ? torque * 0.1f : 0.0f);
  Put<float>(in, 11, p);
  Put<float>(in, 15, v);
  // Motor encoder over the gear ratio, on the joint side like every position of
  // the arm state; the simulated joint is rigid, so it reads the link's values.
  Put<float>(in, 19, p);
  Put<float>(in, 23, v);
  Put<float>(in, 27, 0.0f);
  Put<std::uint32_t>(in, 31, m_header);
  Put<std::uint32_t>(in, 35, m_header ^ 0xA5A5A5A5u);
  Put<float>(in, 39, 0.0f);
}

// Steps this joint alone: with no plant, StepArm zeroes mass and bias, leaving the rotor as the
// only inertia (1.0 if it gives none). With rotor 1, no friction, a pure torque of 10 and dt
// 0.001, a released joint at rest reaches velocity 0.01 and moves by 0.00001.
void JointModel::Cycle(const std::uint8_t* out, std::uint8_t* in, bool operational, double dtSec) {
  ArmJoint joint;
  joint.law = Command(out, operational);
  joint.rotor = m_rotorInertia;
  joint.friction = m_friction;
  joint.position = m_position.load(std::memory_order_relaxed);
  joint.velocity = m_velocity;
  StepArm(nullptr, &joint, 1, dtSec, m_work);
  Report(in, operational, joint.position, joint.velocity, joint.torque);
}

void SafetyBoardModel::Cycle(const std::uint8_t* out, std::uint8_t* in, bool operational, double) {
  std::uint8_t state = m_state.load(std::memory_order_relaxed);
  const std::uint16_t cw = operational ? Get<std::uint16_t>(out, 0) : 0;
  const bool estop = m_estop.load(std::memory_order_relaxed) || g_estopButton.load(std::memory_order_relaxed);
  m_estopInput.store(estop, std::memory_order_relaxed);

  // The exchange consumes the request, so one injection is applied in one cycle. The codes are
  // OR-ed in and accumulate over injections. No branch of this method leaves kCat0 again.
  if (m_faultPending.exchange(false)) {
    m_robotFault |= m_injectedRobotFault.load();
    m_systemFault |= m_injectedSystemFault.load();
    state = kCat0;
  }
  // Safety frames of the joints: once seen, a header of 0 is a broken frame.
  if (operational) {
    for (std::size_t i = 0; i < 7; ++i) {
      const std::uint32_t header = Get<std::uint32_t>(out, 2 + 4 * i);
      // One flag serves all seven slots, so headers of 0 are accepted until some joint has sent a
      // real one. Slot i marks bit i + 1: slot 0 gives 2 and slot 6 gives 128, which still fits
      // the byte.
      if (header != 0) m_framesSeen = true;
      else if (m_framesSeen && state != kCat0) m_seqMismatch |= static_cast<std::uint8_t>(2u << i);
    }
    if (m_seqMismatch != 0) state = kCat0;
  }
  if (state != kCat0) {
    // The arm driver's own category-1 stop (the controller's planned end) from any
    // state with the brakes released; it is left as the e-stop's is.
    const bool stopAsked = cw == kSbStop1 && state != kStartup && state != kSync;
    // This is tested ahead of the state switch, so a pressed e-stop forces kCat1 every cycle and a
    // release word has no effect until the button is out.
    if (estop || stopAsked) {
      state = kCat1;
    } else {
      switch (state) {
        case kStartup:
          // Startup is passed twice: the load word leads through kSync and back here with the
          // parameters loaded, and only then does the enable word go on. Words are compared whole,
          // not bit by bit, so 3 matches neither.
          if (cw == kSbLoadParams && !m_paramsLoaded) {
            state = kSync;
            m_syncCycles = 0;
          } else if (cw == kSbEnable && m_paramsLoaded) {
            state = kReleaseBrake;
          }
          break;
        case kSync:
          // The counter is zeroed on entry, so the 20th cycle spent in kSync returns to kStartup.
          if (++m_syncCycles >= kSyncCycles) {
            m_paramsLoaded = true;
            state = kStartup;
          }
          break;
        case kReleaseBrake: {
          // An empty joint list counts as not released, so a board without joints stays in this
          // state.
          bool all = !m_joints.empty();
          for (const JointModel* j : m_joints) all = all && j->BrakeReleased();
          if (all) state = kNormalState;
          break;
        }
        case kCat1:
          // Leaving the stop depends on the brakes: if any is engaged, or there are no joints, the
          // board goes through kReleaseBrake, otherwise straight to kNormalState.
          if (cw == kSbEstopRelease) {
            bool anyEngaged = m_joints.empty();
            for (const JointModel* j : m_joints) anyEngaged = anyEngaged || !j->BrakeReleased();
            state = anyEngaged ? kReleaseBrake : kNormalState;
          }
          break;
        default:
          break;
      }
    }
  }
  // The state is worked out in a local and stored once, so a concurrent reader never sees a step
  // in between. The status word below is built from the same value: kNormalState gives 32768 + 16
  // = 32784.
  m_state.store(state, std::memory_order_relaxed);

  std::uint16_t status = kStatusAutomatic;
  if (state == kStartup || state == kSync) status |= kStatusReady;
  if (state == kNormalState) status |= kStatusNormalMode;
  if (state == kReleaseBrake) status |= kStatusBrakeRelease;
  if (state == kCat0) status |= kStatusStop0;
  if (state == kCat1) status |= kStatusStop1;
  Put<std::uint16_t>(in, 0, status);
  Put<std::uint16_t>(in, 10, m_robotFault);
  Put<std::uint16_t>(in, 12, m_systemFault);
  Put<std::uint8_t>(in, 16, state);
  // Reports the input itself, not the state, so it drops as soon as the button is out even while
  // the stop remains.
  Put<std::uint8_t>(in, 17, estop ? kInputRobotEstop : 0);
  Put<std::uint8_t>(in, 29, m_seqMismatch);
}

void BrakingBoardModel::Cycle(const std::uint8_t* out, std::uint8_t* in, bool operational, double) {
  const std::uint16_t cw = operational ? Get<std::uint16_t>(out, 0) : 0;
  m_control.store(cw, std::memory_order_relaxed);
  // Healthy: no status bit but the discharge flag (status 1 would tell a disconnected resistor).
  Put<std::uint16_t>(in, 0, static_cast<std::uint16_t>(cw == 16 ? 0x0010u : 0u));
  // The six floats fill bytes 2 to 25, so the next field starts at 26.
  PutImuAtRest(in, 2);
  Put<float>(in, 26, 30.0f);
  Put<float>(in, 30, 48.0f);
  Put<float>(in, 34, 0.5f);
  Put<float>(in, 38, 30.0f);
}

void UserBoardModel::Cycle(const std::uint8_t* out, std::uint8_t* in, bool operational, double) {
  // Outside operational the last outputs are kept, not cleared.
  if (operational) m_digitalOut.store(Get<std::uint16_t>(out, 0), std::memory_order_relaxed);
  Put<std::uint16_t>(in, 0, m_digitalIn.load(std::memory_order_relaxed));
  Put<std::uint16_t>(in, 2, m_wifiWord.load(std::memory_order_relaxed));
}

void WristBoardModel::Cycle(const std::uint8_t* out, std::uint8_t* in, bool, double) {
  // Bytes 6 to 37 of the outputs come back at 32 to 63 of the inputs, whether or not the bus is
  // operational.
  std::memcpy(in + 32, out + 6, 32);  // holding-register values back as their status
}

void FtSensorModel::Cycle(const std::uint8_t*, std::uint8_t* in, bool, double) {
  Put<std::uint16_t>(in, 0, 0);
  // The six words fill bytes 2 to 13, directly before the inertial block at 14, which ends where
  // the float at 38 begins.
  for (std::size_t c = 0; c < 6; ++c) Put<std::uint16_t>(in, 2 + 2 * c, 32768);
  PutImuAtRest(in, 14);
  Put<float>(in, 38, 25.0f);
  Put<float>(in, 42, 25.0f);
}

// The result is never null: Generic, or a value outside the enumeration, falls through to
// GenericModel. With no default label, compilers can warn when a new kind is not handled.
std::unique_ptr<DeviceModel> MakeModel(ModelKind kind) {
  switch (kind) {
    case ModelKind::Joint: return std::make_unique<JointModel>();
    case ModelKind::SafetyBoard: return std::make_unique<SafetyBoardModel>();
    case ModelKind::BrakingBoard: return std::make_unique<BrakingBoardModel>();
    case ModelKind::UserBoard: return std::make_unique<UserBoardModel>();
    case ModelKind::WristBoard: return std::make_unique<WristBoardModel>();
    case ModelKind::FtSensor: return std::make_unique<FtSensorModel>();
    case ModelKind::Generic: break;
  }
  return std::make_unique<GenericModel>();
}

}  // namespace ecsim

// Only stores a lock-free flag, which keeps it usable from a signal handler. Each safety board
// reads it in its next Cycle. Passing false does not end a stop by itself, since kCat1 still waits
// for the release word.
EC_T_VOID EcSimPressEmergencyStopButton(bool pressed) noexcept {
  ecsim::g_estopButton.store(pressed, std::memory_order_relaxed);
}

