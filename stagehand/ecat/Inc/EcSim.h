#pragma once
// The simulated EtherCAT bus behind the kit (EcKit.h): the bus description
// file, the device models that answer process data every cycle, the slaves'
// object dictionaries, and the fault injection used by tests and tools.
//
// Bus description file (read by ecatConfigureMaster(eCnfType_Filename, ...),
// stagehand's "-eni"): plain text, one statement per line, '#' starts a
// comment, words separated by blanks.
//
//   slave <name> <model> vendor=<n> product=<n> in=<bit offset>:<bits> out=<bit offset>:<bits>
//         [revision=<n>] [serial=<n>] [dict=<fixture file>]
//   payload <mass> <x> <y> <z>
//   mass_scale <factor>
//   weightless
//
// - payload: the simulated arm carries a point mass of <mass> kg (0 to 100) at
//   (<x>, <y>, <z>) m in the flange's frame (each within +-1 m); mass_scale: every
//   link of the simulated arm weighs <factor> (0.1 to 10) times what the safety
//   board's parameters say, its inertia too (the rotors and the payload stay as they
//   are). Both change the arm on the wire only, not the controllers' models, so
//   that tests can run the arm against a model error. Without them the simulated
//   arm is the arm of the parameters. Each at most once; decimal numbers, finite.
// - weightless: the joints carry the inertia of the bus's arm (EcSimSetArmPlant) but
//   not its weight, for a cell whose controller takes the arm as weightless (its
//   gravity set to zero): that controller's own stops and holds feed forward no
//   weight, and on an arm with weight they would sag.
// - Lines are listed in bus order; slave id n gets station address 1001 + n.
// - Numbers are decimal, or hexadecimal after 0x.
// - <model> is one of "joint", "safety_board", "braking_board", "user_board",
//   "wrist_board", "ft_sensor", "generic" (generic: inputs stay zero).
// - in/out give the slave's place in the input/output process image in bits;
//   an offset need not be a multiple of 8. Each model needs a minimum size
//   (joint 43/29 bytes, safety board 31/128, braking board 42/2, user board
//   4/10, wrist board 96/52, force/torque sensor 46/2); the areas of two
//   slaves must not overlap; an image holds at most 65536 bytes; at most 256
//   slaves. The image sizes follow from the largest end.
// - dict names a plain slave fixture file (below), relative to the bus file's
//   folder; it seeds the slave's CoE object dictionary. Without it the slave
//   has an empty dictionary (every SDO transfer is refused with
//   EC_E_SDO_ABORTCODE_INDEX).
// Any error (unknown word, bad number, missing field, overlap, a size out of
// range, an unreadable fixture) makes ecatConfigureMaster fail with
// EC_E_XML_INVALID and a message naming the file and the line.
//
// Plain slave fixture file: the XML layout of the slave parameter files,
// unscrambled. The first top-level <slave Name="..."> element is used; each
// <sdo_address Index="hex"> holds <sdo Name Value SubIndex Type Access/>
// entries. Type is one of BOOL, SINT, USINT, INT, UINT, DINT, UDINT, REAL,
// LREAL, STRING; the value is stored in the type's width, little-endian
// (STRING: its characters). "RO" entries refuse downloads. <non_sdo>
// entries are ignored here. Only this subset of XML is read (elements,
// double- or single-quoted attributes, comments, the five predefined
// entities).
//
// Device models use the process-data layouts of the arm's slaves (byte
// offsets from the slave's own start, little-endian): joint inputs status 0,
// fault 1, torque 3, current 7, link position 11, link velocity 15, motor
// position 19, motor velocity 23, friction 27, safety header 31, CRC 35,
// torque rate 39; joint outputs control word 0, brightness 1, torque 3,
// position 7, gains kt 11, ks 13, kp 15, kd 17, fr 19, velocity 21,
// feed-forward 25. Safety board inputs status 0, robot fault 10, system fault
// 12, system state 16, safety input 17, joint sequence mismatch 29, CRC
// mismatch 30; outputs control word 0, joint safety headers 2 + 4 i. Braking
// board inputs status 0 then ten floats from 2; output control word 0. User
// board inputs digital in 0, Wi-Fi word 2; outputs digital out 0, LEDs 2..9.
// Wrist board holding-register values out 6..37, their status in 32..63.
// Force/torque sensor inputs input word 0, six channels 2..13, nine floats
// from 14; output word 0.
//
// Device models (one bus cycle each time the master sends its cyclic frames,
// while the slave is in SAFEOP or OP; outputs reach the model only in OP):
// - joint: state machine on the control word (READY_TO_SWITCH_ON 3
//   -SWITCH_ON 1-> SWITCH_ON 4 -ENABLE_OP 5-> NORMAL_OPERATION 5; QUICK_STOP 2
//   -> QUICK_STOPPED 6, RESUME 3 back; DISABLE_OP 4 -> SWITCH_ON;
//   RELEASE_BRAKE 6 / ENGAGE_BRAKE 7 move the brake). Plant: the joints of the bus
//   move together, as one arm (StepArm each cycle): braked, or with its drive not in
//   normal operation, a joint stands still; released in normal operation it moves as
//   its drive's torque, the arm's dynamics and its own friction move it. The drive
//   gives, in every mode, desired + feed-forward + kp (desired position - position) +
//   kd (desired velocity - velocity) (kp and kd the whole-unit gain words, N m/rad and
//   N m s/rad; kt and ks, the torque loop's, left ideal): in the controller's torque
//   modes (kp and kd zero, friction gain fr set) desired + feed-forward; with a
//   position gain the drive's position loop plus feed-forward; in the arm driver's own
//   modes (hold, zero current, deceleration, current control) desired + feed-forward +
//   its damping. A part of the command that is no number gives no torque. The arm
//   (EcSimSetArmPlant; none: no links) gives the links' whole mass matrix and their
//   Coriolis, centrifugal and gravity torques; each joint adds its rotor's inertia
//   (the dictionary's "motor_inertia" x "gear_ratio"^2) and its viscous friction
//   ("friction_viscous"), both read when the slave enters OP; a joint that nothing
//   gives an inertia turns 1 kg m^2. Speeds stay within 5 rad/s. Motor position and
//   velocity read as the link's (joint side; the joint is rigid). Measured torque =
//   the torque the drive gives. Safety frame header counts up each cycle. An
//   injected fault gives STATUS_FAULT 8.
// - safety_board: system state STARTUP 0; LOAD_PARAMS 2 -> SYNC 8 for 20
//   cycles, back to STARTUP; then ENABLE 1 -> RELEASE_BRAKE 24; all joint
//   brakes released -> NORMAL 12. Injected emergency stop, or the e-stop button
//   pressed (EcSimPressEmergencyStopButton): CAT_1_STOP 72 with safety input bit 128; after the stop is lifted, ESTOP_RELEASE 32 returns
//   to RELEASE_BRAKE (a brake engaged) or NORMAL. Injected fault, or a joint
//   safety-frame header that drops to 0 after it was non-zero: CAT_0_STOP 40
//   (latched; joint sequence mismatch bits set for the frames).
// - braking_board: a healthy board (status 0), IMU (gravity on z), bus voltage
//   48 V; status bit 0x10 while the output control word is DISCHARGE 16.
// - user_board: static inputs (settable), outputs kept for inspection.
// - wrist_board: the 16 holding-register values of the outputs are looped
//   back as the holding-register status.
// - ft_sensor: static mid-scale channels, gravity on z, 25 °C.
#include "EcKit.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ecsim {

enum class ModelKind { Generic, Joint, SafetyBoard, BrakingBoard, UserBoard, WristBoard, FtSensor };
// Model name as written in the bus file; nullptr for an unknown kind.
const char* ModelName(ModelKind kind);
bool ModelFromName(const std::string& name, ModelKind& kind);
// Minimum input/output sizes in bytes of a model.
void ModelMinSizes(ModelKind kind, std::uint32_t& inBytes, std::uint32_t& outBytes);

struct SlaveDesc {
  std::string name;
  ModelKind model = ModelKind::Generic;
  std::uint32_t vendorId = 0;
  std::uint32_t productCode = 0;
  std::uint32_t revision = 0;
  std::uint32_t serial = 0;
  std::uint32_t inOffsetBits = 0;
  std::uint32_t inBits = 0;
  std::uint32_t outOffsetBits = 0;
  std::uint32_t outBits = 0;
  std::string dictFile;  // resolved path, empty when none
};

// The bus description's changes to the simulated arm (not to the controllers' models).
struct ArmLoad {
  bool weightless = false;       // the links carry no weight (the inertia stays)
  double massScale = 1.0;        // every link's mass and inertia times this
  double payloadMass = 0.0;      // kg, a point mass at the flange
  double payloadCom[3] = {0.0, 0.0, 0.0};  // m, its place in the flange's frame
};

struct BusDesc {
  std::vector<SlaveDesc> slaves;
  ArmLoad arm;
  std::uint32_t inBytes = 0;
  std::uint32_t outBytes = 0;
};

constexpr std::size_t kMaxSlaves = 256;
constexpr std::uint32_t kMaxImageBytes = 65536;

// Reads a bus description file. On error returns false and a message
// "<file>:<line>: <reason>".
bool ReadBusFile(const std::string& path, BusDesc& bus, std::string& error);
bool ParseBusText(const std::string& text, const std::string& baseDir, const std::string& sourceName, BusDesc& bus,
                  std::string& error);

// CoE object dictionary of one slave.
class ObjectDictionary {
public:
  struct Entry {
    std::string name;
    std::string type;
    bool readOnly = false;
    std::vector<std::uint8_t> data;
  };
  // Reads a plain fixture file; false with a message on error.
  bool LoadFixture(const std::string& path, std::string& error);
  bool LoadFixtureText(const std::string& xml, const std::string& sourceName, std::string& error);
  const Entry* Find(std::uint16_t index, std::uint8_t subIndex) const;
  Entry* Find(std::uint16_t index, std::uint8_t subIndex);
  const Entry* FindByName(const std::string& name) const;
  std::size_t size() const { return m_entries.size(); }
  // Adds or replaces an entry (models and tests).
  void Set(std::uint16_t index, std::uint8_t subIndex, Entry entry);

private:
  std::map<std::uint32_t, Entry> m_entries;
};
// Converts a fixture value text of a type into its bytes; false for an unknown type.
bool EncodeValue(const std::string& type, const std::string& value, std::vector<std::uint8_t>& out);

// Copies `bits` bits from src (starting at bit srcBit) to dst (starting at bit dstBit).
void CopyBits(const std::uint8_t* src, std::uint32_t srcBit, std::uint8_t* dst, std::uint32_t dstBit, std::uint32_t bits);

class DeviceModel {
public:
  explicit DeviceModel(ModelKind kind) : m_kind(kind) {}
  virtual ~DeviceModel() = default;
  ModelKind kind() const { return m_kind; }
  // One bus cycle: `out` are the outputs the slave received (zero unless the
  // slave is in OP), `in` the inputs it answers with; `dtSec` is the simulated
  // time of a cycle (1 ms whatever the bus cycle: both programs count a cycle
  // as one millisecond). Job thread only.
  virtual void Cycle(const std::uint8_t* out, std::uint8_t* in, bool operational, double dtSec) = 0;

private:
  ModelKind m_kind;
};

class GenericModel final : public DeviceModel {
public:
  GenericModel() : DeviceModel(ModelKind::Generic) {}
  void Cycle(const std::uint8_t*, std::uint8_t*, bool, double) override {}
};

// The arm the simulated joints belong to: its links' joint-space dynamics. Called
// by the bus job every cycle (job thread only): allocates nothing, locks nothing.
class ArmPlant {
public:
  virtual ~ArmPlant() = default;
  // At the link positions q and velocities v of n joints in bus order (rad, rad/s):
  // the links' mass matrix into mass (n x n, column by column, mass[i + n j], kg m^2;
  // no rotor) and the bias torque into bias (N m: what the drives give to keep the
  // links at zero acceleration, the Coriolis, centrifugal and gravity torques). Rows
  // and columns of joints the arm does not have are zero. False, with mass and bias
  // unspecified, when q or v is no number or the arm cannot tell.
  virtual bool Dynamics(const double* q, const double* v, std::size_t n, double* mass, double* bias) = 0;
  // What the bus description puts on the arm (BusDesc): called once, before the
  // bus job sees the plant.
  virtual void Carry(const ArmLoad& load) = 0;
};

// What a joint's drive does in one cycle, as its outputs ask: the torque it gives is
//   torque + damping (velocityDesired - v) + stiffness (positionDesired - q),
// v and q the joint's velocity and position at the end of the cycle (the drive's
// loops are taken implicitly, so no gain makes a step overshoot).
struct DriveLaw {
  bool held = true;  // the brake holds the joint, or the drive does not run: it stands still
  double torque = 0.0;            // N m
  double damping = 0.0;           // N m s/rad
  double velocityDesired = 0.0;   // rad/s
  double stiffness = 0.0;         // N m/rad
  double positionDesired = 0.0;   // rad
};

// One joint of an arm step.
struct ArmJoint {
  DriveLaw law;
  double rotor = 0.0;     // the rotor's inertia on the joint side, kg m^2
  double friction = 0.0;  // viscous friction, N m s/rad
  double position = 0.0;  // rad: in, at the cycle's start; out, at its end
  double velocity = 0.0;  // rad/s: likewise
  double torque = 0.0;    // out: the torque the drive gave, N m
};

// The most joints one arm step couples; joints past them move each on its own.
constexpr std::size_t kMaxArmJoints = 16;
// Highest joint speed the simulated joints reach, rad/s.
constexpr double kMaxJointSpeed = 5.0;

// Storage of an arm step (one per stepping thread).
struct ArmStepWork {
  double mass[kMaxArmJoints * kMaxArmJoints];
  double bias[kMaxArmJoints];
  double q[kMaxArmJoints];
  double v[kMaxArmJoints];
  double a[kMaxArmJoints * kMaxArmJoints];
  double b[kMaxArmJoints];
};

// Steps n joints by dt seconds, all of them together (semi-implicit Euler): with M the
// links' mass matrix of the plant (none: no links), J the rotors, B the friction and
// the drives' laws,
//   (M + J) (v' - v) / dt = drive torque(q', v') - B v' - bias(q, v),   q' = q + dt v',
// solved for the free joints with the held ones standing still; a joint with no
// inertia at all turns 1 kg m^2. Speeds stay within kMaxJointSpeed. Parts of a law that
// are no number give no torque. Allocates nothing.
void StepArm(ArmPlant* plant, ArmJoint* joints, std::size_t n, double dt, ArmStepWork& work);

class JointModel final : public DeviceModel {
public:
  JointModel() : DeviceModel(ModelKind::Joint) {}
  // One cycle of this joint alone (no arm): Command, StepArm on its rotor, Report.
  void Cycle(const std::uint8_t* out, std::uint8_t* in, bool operational, double dtSec) override;
  // The bus's cycle of an arm of joints, in three steps (job thread): the drive's
  // state machine on its outputs and its law for this cycle; the arm's step; the
  // joint's new motion and the torque its drive gave, answered in its inputs.
  DriveLaw Command(const std::uint8_t* out, bool operational);
  void Report(std::uint8_t* in, bool operational, double position, double velocity, double torque);
  // The rotor's inertia on the joint side (kg m^2): motor inertia x gear ratio^2.
  void SetRotorInertia(double inertia) { m_rotorInertia = inertia; }
  double RotorInertia() const { return m_rotorInertia; }
  // The joint's viscous friction (N m s/rad).
  void SetFriction(double friction) { m_friction = friction; }
  double Friction() const { return m_friction; }
  double Velocity() const { return m_velocity; }
  // Tests: puts the joint at a position and speed (job thread, between cycles).
  void Place(double position, double velocity) {
    m_position.store(position);
    m_velocity = velocity;
  }
  // Injection (any thread): a fault code (bits of the joint fault mask);
  // 0 clears the fault and returns the drive to READY_TO_SWITCH_ON.
  void InjectFault(std::uint32_t faultCode) { m_injectedFault.store(faultCode); }
  std::uint8_t Status() const { return m_status.load(); }
  bool BrakeReleased() const { return m_brakeReleased.load(); }
  double Position() const { return m_position.load(); }
  std::uint32_t SafetyHeader() const { return m_header; }

private:
  std::atomic<std::uint32_t> m_injectedFault{0};
  std::atomic<std::uint8_t> m_status{3};
  std::atomic<bool> m_brakeReleased{false};
  std::atomic<double> m_position{0.0};
  double m_velocity = 0.0;
  double m_rotorInertia = 0.0;
  double m_friction = 0.0;
  std::uint32_t m_fault = 0;
  std::uint32_t m_header = 0;
  ArmStepWork m_work{};  // Cycle's step of this joint alone
};

class SafetyBoardModel final : public DeviceModel {
public:
  SafetyBoardModel() : DeviceModel(ModelKind::SafetyBoard) {}
  void Cycle(const std::uint8_t* out, std::uint8_t* in, bool operational, double dtSec) override;
  // The joints whose brakes and safety frames the board watches (set at configuration).
  void SetJoints(std::vector<JointModel*> joints) { m_joints = std::move(joints); }
  void InjectEmergencyStop(bool pressed) { m_estop.store(pressed); }
  void InjectFault(std::uint16_t robotFault, std::uint16_t systemFault) {
    m_injectedSystemFault.store(systemFault);
    m_injectedRobotFault.store(robotFault);
    m_faultPending.store(true);
  }
  std::uint8_t SystemState() const { return m_state.load(); }
  // The robot's e-stop input as the board read it in its last cycle (injected or the button).
  bool EmergencyStopInput() const { return m_estopInput.load(); }

private:
  std::vector<JointModel*> m_joints;
  std::atomic<bool> m_estop{false};
  std::atomic<bool> m_estopInput{false};
  std::atomic<bool> m_faultPending{false};
  std::atomic<std::uint16_t> m_injectedRobotFault{0};
  std::atomic<std::uint16_t> m_injectedSystemFault{0};
  std::atomic<std::uint8_t> m_state{0};
  bool m_paramsLoaded = false;
  int m_syncCycles = 0;
  bool m_framesSeen = false;
  std::uint16_t m_robotFault = 0;
  std::uint16_t m_systemFault = 0;
  std::uint8_t m_seqMismatch = 0;
};

class BrakingBoardModel final : public DeviceModel {
public:
  BrakingBoardModel() : DeviceModel(ModelKind::BrakingBoard) {}
  void Cycle(const std::uint8_t* out, std::uint8_t* in, bool operational, double dtSec) override;
  std::uint16_t ControlWord() const { return m_control.load(); }

private:
  std::atomic<std::uint16_t> m_control{0};
};

class UserBoardModel final : public DeviceModel {
public:
  UserBoardModel() : DeviceModel(ModelKind::UserBoard) {}
  void Cycle(const std::uint8_t* out, std::uint8_t* in, bool operational, double dtSec) override;
  void SetInputs(std::uint16_t digitalIn, std::uint16_t wifiWord) {
    m_digitalIn.store(digitalIn);
    m_wifiWord.store(wifiWord);
  }
  std::uint16_t DigitalOut() const { return m_digitalOut.load(); }

private:
  std::atomic<std::uint16_t> m_digitalIn{0};
  std::atomic<std::uint16_t> m_wifiWord{0};
  std::atomic<std::uint16_t> m_digitalOut{0};
};

class WristBoardModel final : public DeviceModel {
public:
  WristBoardModel() : DeviceModel(ModelKind::WristBoard) {}
  void Cycle(const std::uint8_t* out, std::uint8_t* in, bool operational, double dtSec) override;
};

class FtSensorModel final : public DeviceModel {
public:
  FtSensorModel() : DeviceModel(ModelKind::FtSensor) {}
  void Cycle(const std::uint8_t* out, std::uint8_t* in, bool operational, double dtSec) override;
};

std::unique_ptr<DeviceModel> MakeModel(ModelKind kind);

// A thread that runs the four cyclic jobs at a fixed period (normal
// priority), for tests and tools that use the kit without the program.
class CycleRunner {
public:
  CycleRunner() = default;
  ~CycleRunner() { Stop(); }
  void Start(std::uint32_t periodUs);
  void Stop();
  std::uint64_t Cycles() const { return m_cycles.load(); }
  // Cycles in which not all frames came back.
  std::uint64_t LostCycles() const { return m_lost.load(); }

private:
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<std::uint64_t> m_cycles{0};
  std::atomic<std::uint64_t> m_lost{0};
};

}  // namespace ecsim

// ---------------------------------------------------------------- test and tool controls
// The wire for a generated configuration (eCnfType_GenPreopENI): the slaves of
// this bus file (null: none). Takes effect at the next ecatConfigureMaster.
EC_T_DWORD EcSimAttachBus(const EC_T_CHAR* szBusFile);
// The next `cycles` cyclic frame exchanges are lost: inputs stay as they
// were and eUsrJob_ProcessAllRxFrames reports missing frames.
EC_T_VOID EcSimInjectFrameLoss(EC_T_DWORD cycles);
// Takes a slave off the wire (its state drops to INIT, its inputs freeze) or
// puts it back (INIT; the master brings it to its own state).
EC_T_DWORD EcSimSetSlavePresent(EC_T_DWORD dwSlaveId, bool present);
// Slaves refuse the transition to this state (eEcatState_UNKNOWN: none).
EC_T_VOID EcSimRefuseState(EC_T_STATE state);
// The arm whose weight and inertia load the joint models of the configured bus
// (null: none). Takes effect in the next cycle; the next ecatConfigureMaster or
// ecatDeinitMaster drops it. An arm replaced while configured is kept until then.
EC_T_VOID EcSimSetArmPlant(std::unique_ptr<ecsim::ArmPlant> plant);
// The device model of a configured slave; null when there is none.
ecsim::DeviceModel* EcSimDevice(EC_T_DWORD dwSlaveId);
// The slave's object dictionary; null when there is none. Tests may read it
// while no transfer runs.
ecsim::ObjectDictionary* EcSimDictionary(EC_T_DWORD dwSlaveId);
// Name and bytes of the last FoE file the slave received.
bool EcSimLastFoeFile(EC_T_DWORD dwSlaveId, std::string& name, std::vector<std::uint8_t>& data, EC_T_DWORD& password);
// Cyclic frame exchanges so far (eUsrJob_SendAllCycFrames calls since configuration).
EC_T_UINT64 EcSimCycleCount();
// The e-stop button of the simulated cell, as its operator presses (true) and releases
// (false) it: every simulated safety board reads it each cycle beside its own
// InjectEmergencyStop (stagehand's SIGUSR1 and SIGUSR2 move it). Only a lock-free atomic
// store: any thread may call it, a signal handler too.
EC_T_VOID EcSimPressEmergencyStopButton(bool pressed) noexcept;
// Whether the configured bus has a simulated safety board for that button to reach.
bool EcSimHasSafetyBoard();
