/*
 * Holds the shared base of tool and I/O devices and the factories that create devices, I/O
 * providers, motion bars and external interfaces. Implementations register a creator under a type
 * in one of the tables, and the create methods look it up later, so registration has to come
 * first. Gripper data travels in two halves under m_exchangeLock: setExchangeData() posts a
 * command and the record for the answer, and exchangeZarnikGripperData() carries out the exchange.
 */
#include "RobotDevices.h"

#include "ParamConfig.h"
#include "ParamData.h"

namespace qzv {

// With nothing posted this succeeds without any traffic. After a failure m_pending stays set, so
// the next call tries again. The lock is held throughout, so the other methods that take it wait
// for the whole exchange.
QzvSt RobotInternalDeviceInterface::exchangeZarnikGripperData() {
  std::lock_guard<std::mutex> guard(m_exchangeLock);
  if (!m_pending) return QZV_OK;
  QzvSt st = sendCmd();
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to send the gripper command");
  st = recvState();
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to receive the gripper state");
  m_pending = false;
  return QZV_OK;
}

// Keeps the address of state, which must therefore stay valid until cancelExchange() or a later
// post replaces it. A second post before the exchange overwrites the first, so only the newest
// command remains.
QzvSt RobotInternalDeviceInterface::setExchangeData(const ZarnikGripperCmd& cmd, ZarnikGripperState* state) {
  if (state == nullptr) return QZV_FAULT;
  std::lock_guard<std::mutex> guard(m_exchangeLock);
  m_gripperCmd = cmd;
  m_gripperState = state;
  m_pending = true;
  return QZV_OK;
}

// Only the addresses of tool and bridge are kept, so both must outlive the device.
QzvSt QzvDeviceBase::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  m_deviceParams = &tool;
  m_bridge = bridge;
  m_simulated = simulated;
  return QZV_OK;
}

// Returns a reference, so the fallback has to be a static that outlives the call.
const std::string& QzvDeviceBase::name() const {
  static const std::string none;
  return m_deviceParams != nullptr ? m_deviceParams->m_toolName : none;
}

// Copies under the exchange lock, so the caller does not get a record that is half updated by a
// running exchange.
ZarnikGripperState RobotInternalDeviceInterface::readState(const ZarnikGripperState& record) const {
  std::lock_guard<std::mutex> guard(m_exchangeLock);
  return record;
}

// Lets the owner of a record withdraw it before the record goes away. The comparison keeps one
// device from cancelling an exchange that another has posted since. A running exchange is waited
// for through the lock.
void RobotInternalDeviceInterface::cancelExchange(const ZarnikGripperState* record) {
  std::lock_guard<std::mutex> guard(m_exchangeLock);
  if (m_gripperState != record) return;
  m_pending = false;
  m_gripperState = nullptr;
}

QzvSt RobotInternalDeviceInterface::exchangeIOData() { return _QZV_ERROR(QZV_FAULT, "I/O is not supported"); }

const std::string& QzvDeviceBase::version() const {
  static const std::string none;
  return none;
}

QzvSt QzvDeviceBase::getConfigParams(const std::string& paramName, void* value) const {
  if (value == nullptr || m_deviceParams == nullptr) return QZV_FAULT;
  return m_deviceParams->getConfigParams(paramName, value);
}

// The images and PROFINET records belong to the caller and are shared by the providers. They are
// stored before the null check, so an object whose init() failed must not be used; initGPIO()
// drops it.
QzvSt GPIOBase::init(const QzvGPIOParams& gpio, bool simulated, DigitalImage* inputs, DigitalImage* outputs,
                     ProfinetSlaveCmdData* pnCmd, ProfinetSlaveStateData* pnState) {
  m_gpioParams = &gpio;
  m_simulated = simulated;
  m_inputs = inputs;
  m_outputs = outputs;
  m_pnCmd = pnCmd;
  m_pnState = pnState;
  if (inputs == nullptr || outputs == nullptr || pnCmd == nullptr || pnState == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "Invalid input params");
  }
  return QZV_OK;
}

// The value is written through an untyped pointer, so the caller has to provide storage of the
// type the parameter holds. The first entry with a matching name decides.
QzvSt GPIOBase::getConfigParams(const std::string& paramName, void* value) const {
  if (value == nullptr || m_gpioParams == nullptr) return QZV_FAULT;
  for (const ParamConfig& config : m_gpioParams->configParams) {
    if (config.m_name != paramName) continue;
    if (!config.m_data) return _QZV_ERROR(QZV_FAULT, "the parameter [{:s}] in GPIO config has no value", paramName);
    const QzvSt st = config.m_data->getData(value);
    if (st != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  return _QZV_ERROR(QZV_FAULT, "cannot find the parameters [{:s}] in GPIO config", paramName);
}

namespace {
// Creators by type name, filled at program start, read at start-up.
template <typename Creator>
struct CreatorTable {
  std::mutex lock;
  std::map<std::string, Creator> creators;
};
// A local static is built on first use, so types can be registered from static initializers of
// other files whatever order these run in.
CreatorTable<DeviceFactory::Creator>& deviceCreators() {
  static CreatorTable<DeviceFactory::Creator> table;
  return table;
}
CreatorTable<GPIOFactory::Creator>& gpioCreators() {
  static CreatorTable<GPIOFactory::Creator> table;
  return table;
}
// Hands the creator out and releases the lock before it is run, so a creator may itself use the
// table without a deadlock.
template <typename Creator>
Creator findCreator(CreatorTable<Creator>& table, const std::string& typeName) {
  std::lock_guard<std::mutex> guard(table.lock);
  const auto it = table.creators.find(typeName);
  return it == table.creators.end() ? nullptr : it->second;
}
}  // namespace

// Registering a name again replaces the earlier creator.
void DeviceFactory::registerType(const std::string& typeName, Creator creator) {
  std::lock_guard<std::mutex> guard(deviceCreators().lock);
  deviceCreators().creators[typeName] = creator;
}

void GPIOFactory::registerType(const std::string& typeName, Creator creator) {
  std::lock_guard<std::mutex> guard(gpioCreators().lock);
  gpioCreators().creators[typeName] = creator;
}

// A creator that returns null is reported in the same way as a type that was never registered.
std::unique_ptr<QzvDeviceBase> DeviceFactory::createDevice(const std::string& typeName) const {
  if (const Creator c = findCreator(deviceCreators(), typeName)) {
    if (auto dev = c()) return dev;
  }
  _QZV_ERROR(QZV_FAULT, "did not implement the device control interface for [{:s}]", typeName);
  return nullptr;
}

std::unique_ptr<GPIOBase> GPIOFactory::create(const std::string& typeName) const {
  if (const Creator c = findCreator(gpioCreators(), typeName)) {
    if (auto dev = c()) return dev;
  }
  _QZV_ERROR(QZV_FAULT, "did not implement the io device control interface for [{:s}]", typeName);
  return nullptr;
}

namespace {
CreatorTable<MotionBarFactory::Creator>& motionBarCreators() {
  static CreatorTable<MotionBarFactory::Creator> table;
  return table;
}
CreatorTable<InterfaceFactory::Creator>& interfaceCreators() {
  static CreatorTable<InterfaceFactory::Creator> table;
  return table;
}
}  // namespace

// The number is stored as decimal text, so type 2 is found under "2"; createMotionBar() builds its
// key the same way.
void MotionBarFactory::registerType(int type, Creator creator) {
  std::lock_guard<std::mutex> guard(motionBarCreators().lock);
  motionBarCreators().creators[std::to_string(type)] = creator;
}

void InterfaceFactory::registerType(const std::string& typeName, Creator creator) {
  std::lock_guard<std::mutex> guard(interfaceCreators().lock);
  interfaceCreators().creators[typeName] = creator;
}

// A null result can simply mean that no bar is configured, so *failed marks a known bar that could
// not be created. initMotionBar() stops the start-up on it.
std::unique_ptr<QzvMotionBarBase> MotionBarFactory::createMotionBar(const QzvMotionBarParams& params, bool* failed) const {
  *failed = false;
  const auto type = static_cast<MotionBarType>(params.type);
  if (params.type < 0 || type == MotionBarType::None) {
    _QZV_INFO("did not specify any motion bar");
    return nullptr;
  }
  if (type == MotionBarType::MotionBarDummy || type == MotionBarType::ZarnikMotionBar) {
    if (const Creator c = findCreator(motionBarCreators(), std::to_string(params.type))) {
      if (auto bar = c(params)) return bar;
    }
    // A configured enabling device that cannot be driven must not be skipped:
    // without it the robot would run in automatic mode.
    _QZV_ERROR(QZV_FAULT, "motion bar [{:s}] is not available", MotionBarTypeName[static_cast<std::size_t>(type)]);
    *failed = true;
    return nullptr;
  }
  _QZV_ERROR(QZV_FAULT, "motion bar type is unknown");
  return nullptr;
}

std::unique_ptr<QzvExternalInterfaceBase> InterfaceFactory::createInterface(const std::string& typeName) const {
  if (const Creator c = findCreator(interfaceCreators(), typeName)) {
    if (auto dev = c()) return dev;
  }
  _QZV_ERROR(QZV_FAULT, "did not implement the external interface [{:s}]", typeName);
  return nullptr;
}

}  // namespace qzv
