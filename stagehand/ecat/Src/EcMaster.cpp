// The master of the kit on the simulated bus.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EcKit.h"
#include "EcSim.h"

namespace {

// One slave of the simulated bus. Its index in Master::slaves is its slave id, and
// EC_FIRST_STATION_ADDRESS plus that index its station address. The atomics are shared between the
// job thread and API callers; the foe fields are written and read under reqMutex.
struct SimSlave {
  ecsim::SlaveDesc desc;
  std::unique_ptr<ecsim::DeviceModel> model;
  ecsim::ObjectDictionary dict;
  std::vector<std::uint8_t> inBuf;
  std::vector<std::uint8_t> outBuf;
  std::atomic<bool> present{true};
  bool seenPresent = true;  // job thread's view, for the presence notification
  std::atomic<EC_T_WORD> state{DEVICE_STATE_INIT};
  std::atomic<EC_T_WORD> reqState{DEVICE_STATE_INIT};
  std::string foeName;
  std::vector<std::uint8_t> foeData;
  EC_T_DWORD foePassword = 0;
  // A joint's motor entries, found at configuration; read when it enters OP (job thread).
  const ecsim::ObjectDictionary::Entry* motorInertia = nullptr;
  const ecsim::ObjectDictionary::Entry* gearRatio = nullptr;
  const ecsim::ObjectDictionary::Entry* friction = nullptr;
  std::size_t joint = 0;  // a joint's place among the bus's joints
  bool wasOp = false;  // job thread
};

// The number a dictionary entry holds (0 for a type that holds none).
double EntryNumber(const ecsim::ObjectDictionary::Entry& e) {
  const auto& d = e.data;
  auto as = [&d](auto v) {
    // An entry shorter than its type counts as 0. memcpy takes the bytes in the host's order and
    // needs no alignment: on a little-endian host the UINT bytes 34 12 (hex) read as 0x1234, so
    // 4660.0.
    if (d.size() < sizeof v) return 0.0;
    std::memcpy(&v, d.data(), sizeof v);
    return static_cast<double>(v);
  };
  if (e.type == "REAL") return as(float{});
  if (e.type == "LREAL") return as(double{});
  if (e.type == "USINT") return as(std::uint8_t{});
  if (e.type == "SINT") return as(std::int8_t{});
  if (e.type == "UINT") return as(std::uint16_t{});
  if (e.type == "INT") return as(std::int16_t{});
  if (e.type == "UDINT") return as(std::uint32_t{});
  if (e.type == "DINT") return as(std::int32_t{});
  return 0.0;
}

enum class ReqKind { None, MasterState, SlaveState, SdoUpload, SdoDownload, Foe };

// A call handed from an API thread to the job thread. The data and name pointers are borrowed from
// the caller, who stays blocked in Transact; the slot is cleared before Transact returns, so the
// job does not touch them afterwards.
struct Request {
  ReqKind kind = ReqKind::None;
  bool done = false;
  EC_T_DWORD result = EC_E_NOERROR;
  EC_T_STATE target = eEcatState_UNKNOWN;
  EC_T_WORD slaveState = 0;
  EC_T_DWORD slaveId = 0;
  EC_T_WORD index = 0;
  EC_T_BYTE subIndex = 0;
  EC_T_BYTE* upData = nullptr;
  const EC_T_BYTE* downData = nullptr;
  EC_T_DWORD len = 0;
  EC_T_DWORD outLen = 0;
  const EC_T_CHAR* fileName = nullptr;
  EC_T_DWORD fileNameLen = 0;
  EC_T_DWORD password = 0;
  int wait = 0;
};

constexpr std::size_t kMaxClients = 8;
// Counts calls of ServeRequest, not bus cycles: the MasterTimer and SendAcycFrames jobs can each
// make one. INIT to OP takes 2 calls for each of 3 steps, and a 7th that finds the target reached.
constexpr int kCyclesPerStateStep = 2;
// Simulated time per bus cycle, seconds.
constexpr double kPlantStepSec = 0.001;

// State shared by the API calls and the job thread. API threads post work into req, and the jobs
// run by ecatExecJob carry it out, step the device models and move the process images. The
// configured flag and the inJob count let configuration and de-initialisation replace slaves and
// images: clear the flag, wait for the count to reach zero, then change them.
struct Master {
  std::mutex apiMutex;     // init, configure, de-init
  std::mutex callerMutex;  // one acyclic request at a time
  bool initialized = false;
  EC_T_DWORD cycleUs = 1000;
  EC_T_DWORD logLevel = 0;
  CAtEmLogging* log = nullptr;
  std::atomic<bool> configured{false};
  std::atomic<int> inJob{0};
  bool fromFile = false;
  std::vector<std::unique_ptr<SimSlave>> slaves;
  std::vector<std::uint8_t> inImage;
  std::vector<std::uint8_t> outImage;
  std::atomic<EC_T_STATE> state{eEcatState_INIT};

  std::mutex reqMutex;
  std::condition_variable reqCv;
  Request req;

  // Set by SendAllCycFrames and cleared by ProcessAllRxFrames: inputs computed by one send are
  // copied into the image by the next receive.
  bool framesInFlight = false;
  bool inFlightLost = false;
  std::atomic<EC_T_DWORD> lossToInject{0};
  std::atomic<std::uint64_t> cycles{0};
  std::atomic<EC_T_STATE> refuse{eEcatState_UNKNOWN};
  std::atomic<bool> dcmConfigured{false};

  std::array<std::atomic<EC_PF_NOTIFY>, kMaxClients> notify{};
  std::array<std::atomic<EC_T_VOID*>, kMaxClients> callerData{};

  std::mutex attachMutex;
  std::string attachedBus;

  // The arm of the joint models (EcSimSetArmPlant): owned here until the next
  // configuration or de-initialisation, when no job runs; the job reads the pointer.
  std::mutex plantMutex;
  // Holds replaced plants too, since a job may still be stepping one when a new one is set.
  std::vector<std::unique_ptr<ecsim::ArmPlant>> plants;
  std::atomic<ecsim::ArmPlant*> plant{nullptr};
  std::vector<ecsim::JointModel*> joints;  // in bus order, set at configuration
  ecsim::ArmLoad load;                     // the bus's, set at configuration (under plantMutex)
  // The arm's step (job thread): its joints, which of them answer this cycle.
  std::array<ecsim::ArmJoint, ecsim::kMaxSlaves> arm{};
  std::array<bool, ecsim::kMaxSlaves> answering{}, operational{};
  ecsim::ArmStepWork work{};
};

Master& M() {
  static Master m;
  return m;
}

void KitLog(bool error, const std::string& text) {
  Master& m = M();
  if (m.log != nullptr && m.logLevel > 0) {
    // Passed as an argument, not as the format, so a percent sign in a file name or error text is
    // printed as it is.
    if (error) m.log->LogError("%s", text.c_str());
    else m.log->LogMsg("%s", text.c_str());
  }
}

// Calls each registered client in slot order on the calling thread. data points to a local of the
// caller, so a client must copy what it wants to keep. State changes arrive here with reqMutex
// held by JobServe, so a callback must not post a request of its own: it would wait for the very
// job it is blocking.
void Notify(EC_T_DWORD code, EC_T_BYTE* data, EC_T_DWORD size) {
  Master& m = M();
  for (std::size_t i = 0; i < kMaxClients; ++i) {
    EC_PF_NOTIFY fn = m.notify[i].load();
    if (fn == nullptr) continue;
    EC_T_DWORD numOut = 0;
    EC_T_NOTIFYPARMS parms{m.callerData[i].load(), data, size, nullptr, 0, &numOut};
    fn(code, &parms);
  }
}

void SetMasterStateNow(EC_T_STATE next) {
  Master& m = M();
  const EC_T_STATE old = m.state.load();
  for (auto& s : m.slaves) {
    // An absent slave keeps its state here; JobPresence gives it the master's when it returns. The
    // cast relies on both sets of state constants using the same numbers.
    if (s->present.load()) s->state.store(static_cast<EC_T_WORD>(next));
  }
  m.state.store(next);
  EC_T_STATECHANGE change{old, next};
  Notify(EC_NOTIFY_STATECHANGED, reinterpret_cast<EC_T_BYTE*>(&change), sizeof change);
}

EC_T_STATE NextUp(EC_T_STATE s) {
  switch (s) {
    case eEcatState_INIT: return eEcatState_PREOP;
    case eEcatState_PREOP: return eEcatState_SAFEOP;
    case eEcatState_SAFEOP: return eEcatState_OP;
    default: return eEcatState_OP;
  }
}

SimSlave* SlaveById(EC_T_DWORD id) {
  Master& m = M();
  return id < m.slaves.size() ? m.slaves[id].get() : nullptr;
}

// SDO access needs one of these states. BOOTSTRAP is left out, and is the one state in which a FoE
// download is taken.
bool MailboxState(EC_T_WORD st) {
  return st == DEVICE_STATE_PREOP || st == DEVICE_STATE_SAFEOP || st == DEVICE_STATE_OP;
}

// Carries out the pending request one step (job thread, under reqMutex).
void ServeRequest(Request& r) {
  Master& m = M();
  switch (r.kind) {
    case ReqKind::None: return;
    case ReqKind::MasterState: {
      const EC_T_STATE cur = m.state.load();
      if (cur == r.target) {
        r.result = EC_E_NOERROR;
        r.done = true;
        return;
      }
      if (++r.wait < kCyclesPerStateStep) return;
      r.wait = 0;
      // Going down takes one jump: OP to PREOP skips SAFEOP, and no slave needs to be present.
      // Only the way up is walked state by state.
      if (r.target < cur || cur == eEcatState_BOOTSTRAP) {
        SetMasterStateNow(r.target);
        return;
      }
      // Every slave must be present for each step up. One that drops out midway ends the request,
      // with the master left in the state reached so far.
      const EC_T_STATE next = NextUp(cur);
      for (auto& s : m.slaves) {
        if (!s->present.load()) {
          r.result = EC_E_SLAVE_NOT_PRESENT;
          r.done = true;
          return;
        }
      }
      // Compared with the next state, not the target: refusing SAFEOP during a request for OP
      // stops the master in PREOP. An empty bus has nobody to refuse.
      if (m.refuse.load() == next && !m.slaves.empty()) {
        r.result = EC_E_SLAVE_ERROR;
        r.done = true;
        return;
      }
      SetMasterStateNow(next);
      return;
    }
    case ReqKind::SlaveState: {
      SimSlave* s = SlaveById(r.slaveId);
      if (s == nullptr) r.result = EC_E_INVALIDPARM;
      else if (!s->present.load()) r.result = EC_E_SLAVE_NOT_PRESENT;
      else if (r.slaveState == DEVICE_STATE_BOOTSTRAP && s->state.load() != DEVICE_STATE_INIT &&
               s->state.load() != DEVICE_STATE_BOOTSTRAP)
        r.result = EC_E_INVALIDSTATE;
      else {
        s->state.store(r.slaveState);
        r.result = EC_E_NOERROR;
      }
      r.done = true;
      return;
    }
    case ReqKind::SdoUpload:
    case ReqKind::SdoDownload: {
      r.done = true;
      SimSlave* s = SlaveById(r.slaveId);
      if (s == nullptr) {
        r.result = EC_E_INVALIDPARM;
        return;
      }
      if (!s->present.load()) {
        r.result = EC_E_SLAVE_NOT_PRESENT;
        return;
      }
      if (!MailboxState(s->state.load())) {
        r.result = EC_E_INVALIDSTATE;
        return;
      }
      ecsim::ObjectDictionary::Entry* e = s->dict.Find(r.index, r.subIndex);
      if (e == nullptr) {
        r.result = EC_E_SDO_ABORTCODE_INDEX;
        return;
      }
      if (r.kind == ReqKind::SdoUpload) {
        // A short buffer is no error: a 10-byte entry read into 4 bytes returns the first 4, and
        // outLen says 4. With len 0 the buffer may be null, hence the test before memcpy.
        const std::size_t n = std::min<std::size_t>(e->data.size(), r.len);
        if (n > 0) std::memcpy(r.upData, e->data.data(), n);
        r.outLen = static_cast<EC_T_DWORD>(n);
        r.result = EC_E_NOERROR;
        return;
      }
      if (e->readOnly) {
        r.result = EC_E_SDO_ABORTCODE_READONLY;
        return;
      }
      // Strings take the length written. Other types must match the stored size, so 2 bytes for a
      // 4-byte DINT are rejected and the entry keeps its value.
      if (e->type == "STRING") {
        e->data.assign(r.downData, r.downData + r.len);
      } else if (e->data.size() != r.len) {
        r.result = EC_E_SDO_ABORTCODE_DATA_LENGTH;
        return;
      } else if (r.len > 0) {
        std::memcpy(e->data.data(), r.downData, r.len);
      }
      r.result = EC_E_NOERROR;
      return;
    }
    case ReqKind::Foe: {
      r.done = true;
      SimSlave* s = SlaveById(r.slaveId);
      if (s == nullptr) r.result = EC_E_INVALIDPARM;
      else if (!s->present.load()) r.result = EC_E_SLAVE_NOT_PRESENT;
      else if (s->state.load() != DEVICE_STATE_BOOTSTRAP) r.result = EC_E_INVALIDSTATE;
      else {
        s->foeName.assign(r.fileName, r.fileNameLen);
        s->foeData.assign(r.downData, r.downData + r.len);
        s->foePassword = r.password;
        r.result = EC_E_NOERROR;
      }
      return;
    }
  }
}

// Posts a request and waits for its end.
EC_T_DWORD Transact(Request r, EC_T_DWORD timeoutMs, EC_T_DWORD* outLen = nullptr) {
  Master& m = M();
  // Queues the callers, so the single request slot is enough. Time spent waiting here is not part
  // of timeoutMs.
  std::lock_guard<std::mutex> caller(m.callerMutex);
  std::unique_lock<std::mutex> lock(m.reqMutex);
  r.done = false;
  r.wait = 0;
  m.req = r;
  auto isDone = [&m] { return m.req.done; };
  bool done;
  if (timeoutMs == EC_WAITINFINITE) {
    // Needs a thread that runs the MasterTimer or SendAcycFrames job; without one this wait does
    // not end.
    m.reqCv.wait(lock, isDone);
    done = true;
  } else {
    done = m.reqCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), isDone);
  }
  const EC_T_DWORD result = done ? m.req.result : EC_E_TIMEOUT;
  if (outLen != nullptr) *outLen = done ? m.req.outLen : 0;
  // After a timeout this withdraws the request: reqMutex is held again here, and an empty slot
  // keeps the job from using the caller's pointers later. A master state request that times out
  // leaves the steps already made in place.
  m.req = Request{};
  return result;
}

// Job side: serve the pending request when the slot is free to take.
void JobServe() {
  Master& m = M();
  // The cyclic thread must not wait for an API thread, so a busy lock just puts the work off to
  // the next call. A done request is one its caller has not collected yet, and it is not served
  // twice.
  std::unique_lock<std::mutex> lock(m.reqMutex, std::try_to_lock);
  if (!lock.owns_lock() || m.req.kind == ReqKind::None || m.req.done) return;
  ServeRequest(m.req);
  if (m.req.done) {
    lock.unlock();
    m.reqCv.notify_all();
  }
}

// Compares each slave's presence with the last one reported and tells the clients of each change.
// A slave that leaves drops to INIT; one that returns takes the master's current state without
// intermediate steps. A change undone between two timer jobs is not reported.
void JobPresence() {
  Master& m = M();
  for (std::size_t i = 0; i < m.slaves.size(); ++i) {
    SimSlave& s = *m.slaves[i];
    const bool p = s.present.load();
    if (p == s.seenPresent) continue;
    s.seenPresent = p;
    s.state.store(p ? static_cast<EC_T_WORD>(m.state.load()) : DEVICE_STATE_INIT);
    EC_T_SLAVE_PRESENCE_DESC desc{static_cast<EC_T_WORD>(EC_FIRST_STATION_ADDRESS + i), p ? EC_TRUE : EC_FALSE};
    Notify(EC_NOTIFY_SLAVE_PRESENCE, reinterpret_cast<EC_T_BYTE*>(&desc), sizeof desc);
  }
}

// Counts a running job for as long as it lives, so that each return path of ecatExecJob gives the
// count back.
struct JobGuard {
  JobGuard() { M().inJob.fetch_add(1); }
  ~JobGuard() { M().inJob.fetch_sub(1); }
};

// Waits for running jobs to leave. configured must be cleared beforehand, or new jobs keep
// entering. It must not run inside a job, such as in a notification callback, which would wait for
// itself.
void WaitNoJob() {
  while (M().inJob.load() != 0) std::this_thread::yield();
}

// With no job running (after WaitNoJob).
void DropPlants() {
  Master& m = M();
  std::lock_guard<std::mutex> lock(m.plantMutex);
  m.plant.store(nullptr);
  m.plants.clear();
}

// Builds the slave list of a bus description into out and leaves the Master alone, so a dictionary
// that fails to load does not disturb the current configuration.
EC_T_DWORD BuildSlaves(const ecsim::BusDesc& bus, std::vector<std::unique_ptr<SimSlave>>& out, std::string& error) {
  out.clear();
  for (const auto& d : bus.slaves) {
    auto s = std::make_unique<SimSlave>();
    s->desc = d;
    s->model = ecsim::MakeModel(d.model);
    if (!d.dictFile.empty() && !s->dict.LoadFixture(d.dictFile, error)) return EC_E_XML_INVALID;
    std::uint32_t minIn = 0, minOut = 0;
    ecsim::ModelMinSizes(d.model, minIn, minOut);
    // Bits rounded up to whole bytes, raised to the model's minimum, plus one spare byte: 13 bits
    // with a minimum of 1 give 2 + 1 = 3.
    s->inBuf.assign(std::max<std::size_t>((d.inBits + 7) / 8, minIn) + 1, 0);
    s->outBuf.assign(std::max<std::size_t>((d.outBits + 7) / 8, minOut) + 1, 0);
    if (d.model == ecsim::ModelKind::Joint) {
      s->motorInertia = s->dict.FindByName("motor_inertia");
      s->gearRatio = s->dict.FindByName("gear_ratio");
      s->friction = s->dict.FindByName("friction_viscous");
    }
    out.push_back(std::move(s));
  }
  // A second pass, because a safety board may stand before the joints in the bus. The raw pointers
  // stay good when the list is moved, as the models live on the heap behind unique_ptr.
  std::vector<ecsim::JointModel*> joints;
  for (auto& s : out)
    if (s->model->kind() == ecsim::ModelKind::Joint) joints.push_back(static_cast<ecsim::JointModel*>(s->model.get()));
  for (auto& s : out)
    if (s->model->kind() == ecsim::ModelKind::SafetyBoard)
      static_cast<ecsim::SafetyBoardModel*>(s->model.get())->SetJoints(joints);
  return EC_E_NOERROR;
}

}  // namespace

// ---------------------------------------------------------------- texts
const EC_T_CHAR* ecatGetText(EC_T_DWORD dwResult) {
  switch (dwResult) {
    case EC_E_NOERROR: return "No Error";
    case EC_E_ERROR: return "Unspecific Error";
    case EC_E_NOTSUPPORTED: return "ERROR: Feature not supported";
    case EC_E_INVALIDINDEX: return "ERROR: Invalid index";
    case EC_E_INVALIDSIZE: return "ERROR: Invalid size";
    case EC_E_NOTFOUND: return "ERROR: Not found";
    case EC_E_NOTREADY: return "ERROR: Not ready";
    case EC_E_BUSY: return "ERROR: Busy";
    case EC_E_NOMEMORY: return "ERROR: No memory left";
    case EC_E_INVALIDPARM: return "ERROR: Invalid parameter";
    case EC_E_INVALIDSTATE: return "ERROR: Invalid state";
    case EC_E_TIMEOUT: return "ERROR: Time-out";
    case EC_E_OPENFAILED: return "ERROR: Open failed";
    case EC_E_FEATURE_DISABLED: return "ERROR: Feature disabled";
    case EC_E_BUSCONFIG_MISMATCH: return "Bus configuration mismatch";
    case EC_E_XML_INVALID: return "ERROR: Invalid bus configuration file";
    case EC_E_SLAVE_ERROR: return "ERROR: Slave error";
    case EC_E_SLAVE_NOT_PRESENT: return "ERROR: Slave not present";
    case EC_E_LINK_DISCONNECTED: return "ERROR: Ethernet link cable disconnected";
    case EC_E_SDO_ABORTCODE_READONLY: return "SDO abort: attempt to write a read only object";
    case EC_E_SDO_ABORTCODE_INDEX: return "SDO abort: object does not exist";
    case EC_E_SDO_ABORTCODE_DATA_LENGTH: return "SDO abort: data type length does not match";
    case EC_E_FOE_ERRCODE_ACCESS: return "FoE error: access denied";
    case EC_E_LINE_CROSSED: return "ERROR: Line crossed";
    default: return "Unknown error code";
  }
}

const EC_T_CHAR* ecatStateToStr(EC_T_STATE eState) {
  switch (eState) {
    case eEcatState_INIT: return "INIT";
    case eEcatState_PREOP: return "PREOP";
    case eEcatState_BOOTSTRAP: return "BOOTSTRAP";
    case eEcatState_SAFEOP: return "SAFEOP";
    case eEcatState_OP: return "OP";
    default: return "UNKNOWN";
  }
}

// ---------------------------------------------------------------- master
EC_T_DWORD ecatInitMaster(const EC_T_INIT_MASTER_PARMS* p) {
  Master& m = M();
  std::lock_guard<std::mutex> lock(m.apiMutex);
  if (m.initialized) return EC_E_INVALIDSTATE;
  if (p == nullptr || p->pLinkParms == nullptr || p->dwBusCycleTimeUsec == 0) return EC_E_INVALIDPARM;
  if (p->pLinkParms->eLinkMode != EcLinkMode_POLLING && p->pLinkParms->eLinkMode != EcLinkMode_INTERRUPT)
    return EC_E_INVALIDPARM;
  m.cycleUs = p->dwBusCycleTimeUsec;
  m.logLevel = p->dwLogLevel;
  // Kept as a bare pointer: the logger must outlive the master's use of it, up to
  // ecatDeinitMaster.
  m.log = p->pLogging;
  m.state.store(eEcatState_INIT);
  m.initialized = true;
  return EC_E_NOERROR;
}

// Reads the bus and builds its slaves first, then swaps them in, so a failure before the swap
// leaves the earlier configuration running. Allowed only with the master in INIT. With
// eCnfType_GenPreopENI and no attached bus the path is empty, no file is read and the BusDesc
// stays as constructed.
EC_T_DWORD ecatConfigureMaster(EC_T_CNF_TYPE eCnfType, const EC_T_BYTE* pbyCnfData, EC_T_DWORD dwCnfDataLen) {
  Master& m = M();
  std::lock_guard<std::mutex> lock(m.apiMutex);
  if (!m.initialized) return EC_E_INVALIDSTATE;
  if (m.state.load() != eEcatState_INIT) return EC_E_INVALIDSTATE;
  std::string path;
  if (eCnfType == eCnfType_Filename) {
    if (pbyCnfData == nullptr || dwCnfDataLen == 0) return EC_E_INVALIDPARM;
    const auto* text = reinterpret_cast<const char*>(pbyCnfData);
    path.assign(text, strnlen(text, dwCnfDataLen));
  } else if (eCnfType == eCnfType_GenPreopENI) {
    std::lock_guard<std::mutex> a(m.attachMutex);
    path = m.attachedBus;
  } else {
    return EC_E_INVALIDPARM;
  }
  ecsim::BusDesc bus;
  std::string error;
  if (!path.empty() && !ecsim::ReadBusFile(path, bus, error)) {
    KitLog(true, error);
    // The wording of the error text decides the code here: only a text that contains "cannot open"
    // gives EC_E_OPENFAILED, and only for a configuration by file name.
    return eCnfType == eCnfType_Filename && error.find("cannot open") != std::string::npos ? EC_E_OPENFAILED
                                                                                             : EC_E_XML_INVALID;
  }
  std::vector<std::unique_ptr<SimSlave>> slaves;
  if (BuildSlaves(bus, slaves, error) != EC_E_NOERROR) {
    KitLog(true, error);
    return EC_E_XML_INVALID;
  }
  // The order matters: with the flag cleared new jobs turn back at once, and the wait lets those
  // already inside finish before the slaves, plants and images they use are replaced below.
  m.configured.store(false);
  WaitNoJob();
  // Drops any plant set earlier, so EcSimSetArmPlant has to be called after configuration, which
  // is also when the load of this bus is in place for it.
  DropPlants();
  m.slaves = std::move(slaves);
  {
    std::lock_guard<std::mutex> lock(m.plantMutex);
    m.load = bus.arm;
  }
  m.joints.clear();
  for (auto& s : m.slaves)
    if (s->model->kind() == ecsim::ModelKind::Joint) {
      s->joint = m.joints.size();
      m.joints.push_back(static_cast<ecsim::JointModel*>(s->model.get()));
    }
  // At least one byte, so that the image pointers handed out are not null for a bus without
  // process data.
  m.inImage.assign(std::max<std::uint32_t>(bus.inBytes, 1), 0);
  m.outImage.assign(std::max<std::uint32_t>(bus.outBytes, 1), 0);
  m.framesInFlight = false;
  m.fromFile = eCnfType == eCnfType_Filename;
  m.cycles.store(0);
  m.dcmConfigured.store(false);
  // Last, as this lets jobs in: they read the fields filled above without a lock.
  m.configured.store(true);
  return EC_E_NOERROR;
}

EC_T_DWORD ecatDeinitMaster() {
  Master& m = M();
  std::lock_guard<std::mutex> lock(m.apiMutex);
  if (!m.initialized) return EC_E_INVALIDSTATE;
  m.configured.store(false);
  WaitNoJob();
  DropPlants();
  m.joints.clear();
  m.slaves.clear();
  m.inImage.clear();
  m.outImage.clear();
  m.state.store(eEcatState_INIT);
  m.lossToInject.store(0);
  m.refuse.store(eEcatState_UNKNOWN);
  for (auto& n : m.notify) n.store(nullptr);
  for (auto& c : m.callerData) c.store(nullptr);
  m.log = nullptr;
  m.initialized = false;
  return EC_E_NOERROR;
}

EC_T_DWORD ecatRegisterClient(EC_PF_NOTIFY pfnNotify, EC_T_VOID* pCallerData, EC_T_REGISTERRESULTS* pRegResults) {
  Master& m = M();
  if (pfnNotify == nullptr || pRegResults == nullptr) return EC_E_INVALIDPARM;
  if (!m.initialized) return EC_E_INVALIDSTATE;
  for (std::size_t i = 0; i < kMaxClients; ++i) {
    if (m.notify[i].load() != nullptr) continue;
    // Stored before the function, since Notify takes a non-null function as a complete slot.
    m.callerData[i].store(pCallerData);
    m.notify[i].store(pfnNotify);
    // Ids start at 1, so 0 stays invalid: slot 0 has id 1, and ecatUnregisterClient subtracts the
    // 1 again.
    pRegResults->dwClntId = static_cast<EC_T_DWORD>(i + 1);
    return EC_E_NOERROR;
  }
  return EC_E_NOMEMORY;
}

EC_T_DWORD ecatUnregisterClient(EC_T_DWORD dwClntId) {
  Master& m = M();
  if (dwClntId == 0 || dwClntId > kMaxClients || m.notify[dwClntId - 1].load() == nullptr) return EC_E_INVALIDPARM;
  m.notify[dwClntId - 1].store(nullptr);
  m.callerData[dwClntId - 1].store(nullptr);
  return EC_E_NOERROR;
}

EC_T_DWORD ecatScanBus(EC_T_DWORD) {
  Master& m = M();
  if (!m.configured.load()) return EC_E_INVALIDSTATE;
  for (auto& s : m.slaves)
    if (!s->present.load()) return EC_E_BUSCONFIG_MISMATCH;
  return EC_E_NOERROR;
}

EC_T_DWORD ecatGetSrcMacAddress(ETHERNET_ADDRESS* pMacSrc) {
  if (pMacSrc == nullptr) return EC_E_INVALIDPARM;
  if (!M().initialized) return EC_E_INVALIDSTATE;
  const EC_T_BYTE mac[6] = {0x02, 0x00, 0x00, 0xEC, 0x00, 0x01};  // locally administered, simulated adapter
  std::memcpy(pMacSrc->b, mac, 6);
  return EC_E_NOERROR;
}

EC_T_DWORD ecatSetMasterState(EC_T_DWORD dwTimeout, EC_T_STATE eReqState) {
  Master& m = M();
  if (eReqState != eEcatState_INIT && eReqState != eEcatState_PREOP && eReqState != eEcatState_SAFEOP &&
      eReqState != eEcatState_OP)
    return EC_E_INVALIDPARM;
  if (!m.initialized) return EC_E_INVALIDSTATE;
  if (!m.configured.load()) return eReqState == eEcatState_INIT ? EC_E_NOERROR : EC_E_INVALIDSTATE;
  Request r;
  r.kind = ReqKind::MasterState;
  r.target = eReqState;
  return Transact(r, dwTimeout);
}

EC_T_STATE ecatGetMasterState() { return M().state.load(); }

// ---------------------------------------------------------------- distributed clocks
EC_T_DWORD ecatDcConfigure(const EC_T_DC_CONFIGURE* pDcConfigure) {
  if (pDcConfigure == nullptr) return EC_E_INVALIDPARM;
  return M().configured.load() ? EC_E_NOERROR : EC_E_INVALIDSTATE;
}

EC_T_DWORD ecatDcmConfigure(const EC_T_DCM_CONFIG* pDcmConfig, EC_T_DWORD) {
  if (pDcmConfig == nullptr || pDcmConfig->eMode > eDcmMode_Dcx) return EC_E_INVALIDPARM;
  if (!M().configured.load()) return EC_E_INVALIDSTATE;
  M().dcmConfigured.store(pDcmConfig->eMode != eDcmMode_Off);
  return EC_E_NOERROR;
}

EC_T_DWORD ecatDcmGetStatus(EC_T_DWORD* pdwErrorCode, EC_T_INT* pnDiffCur, EC_T_INT* pnDiffAvg, EC_T_INT* pnDiffMax) {
  if (pdwErrorCode == nullptr || pnDiffCur == nullptr || pnDiffAvg == nullptr || pnDiffMax == nullptr)
    return EC_E_INVALIDPARM;
  Master& m = M();
  if (!m.configured.load() || !m.dcmConfigured.load()) return EC_E_INVALIDSTATE;
  // There are two results: the return value says whether the query was valid, pdwErrorCode whether
  // the clocks count as ready, which needs SAFEOP or OP. The simulation models no clock drift, so
  // the differences are 0.
  const EC_T_STATE s = m.state.load();
  *pdwErrorCode = (s == eEcatState_SAFEOP || s == eEcatState_OP) ? EC_E_NOERROR : EC_E_NOTREADY;
  *pnDiffCur = *pnDiffAvg = *pnDiffMax = 0;
  return EC_E_NOERROR;
}

EC_T_DWORD ecatDcxGetStatus(EC_T_DWORD* pdwErrorCode, EC_T_INT* pnDiffCur, EC_T_INT* pnDiffAvg, EC_T_INT* pnDiffMax,
                            std::int64_t* pnTimeStampDiff) {
  if (pnTimeStampDiff == nullptr) return EC_E_INVALIDPARM;
  const EC_T_DWORD r = ecatDcmGetStatus(pdwErrorCode, pnDiffCur, pnDiffAvg, pnDiffMax);
  if (r == EC_E_NOERROR) *pnTimeStampDiff = 0;
  return r;
}

EC_T_DWORD ecatDcmResetStatus() { return M().configured.load() ? EC_E_NOERROR : EC_E_INVALIDSTATE; }

// ---------------------------------------------------------------- cyclic jobs
EC_T_DWORD ecatExecJob(EC_T_USER_JOB eUserJob, EC_T_USER_JOB_PARMS* pParms) {
  Master& m = M();
  // Counted before configured is read. The other way round, a job could pass the check while
  // ecatConfigureMaster saw no job running and freed the slaves under it.
  JobGuard guard;
  if (!m.configured.load(std::memory_order_acquire)) return EC_E_INVALIDSTATE;
  switch (eUserJob) {
    case eUsrJob_ProcessAllRxFrames: {
      bool all = true;
      // With nothing sent since the last receive there is nothing to miss, so the job reports all
      // frames processed and leaves the image alone.
      if (m.framesInFlight) {
        if (m.inFlightLost) {
          all = false;
        } else {
          for (auto& s : m.slaves) {
            const EC_T_WORD st = s->state.load(std::memory_order_relaxed);
            if (!s->present.load(std::memory_order_relaxed) || (st != DEVICE_STATE_SAFEOP && st != DEVICE_STATE_OP))
              continue;
            ecsim::CopyBits(s->inBuf.data(), 0, m.inImage.data(), s->desc.inOffsetBits, s->desc.inBits);
          }
        }
        m.framesInFlight = false;
      }
      if (pParms != nullptr) pParms->bAllCycFramesProcessed = all ? EC_TRUE : EC_FALSE;
      return EC_E_NOERROR;
    }
    case eUsrJob_SendAllCycFrames: {
      // Both programs count one millisecond per bus cycle (ramps, filters, time
      // stamps), so the simulated plant advances that much per cycle: a longer
      // bus cycle runs the arm in slow motion, as both programs see it.
      const double dt = kPlantStepSec;
      // Joints beyond the fixed arrays are not part of the arm step; they run through Cycle on
      // their own, like other devices.
      const std::size_t joints = std::min(m.joints.size(), m.arm.size());
      // Flags of the last cycle must go, or the second pass would report a joint that did not
      // answer in this one.
      for (std::size_t k = 0; k < joints; ++k) m.answering[k] = false;
      bool anyAnswering = false;
      for (auto& s : m.slaves) {
        const EC_T_WORD st = s->state.load(std::memory_order_relaxed);
        const bool present = s->present.load(std::memory_order_relaxed);
        const bool op = st == DEVICE_STATE_OP && present;
        const bool joint = s->model->kind() == ecsim::ModelKind::Joint;
        auto* jm = joint ? static_cast<ecsim::JointModel*>(s->model.get()) : nullptr;
        // Only on the way into OP, so a parameter written while in OP takes effect at the next
        // entry. wasOp also falls when the slave disappears, which makes its return to OP read
        // them again.
        if (op && !s->wasOp && joint) {
          // The drive's motor and the joint's friction as its parameters (written before OP) give them.
          const double inertia = s->motorInertia != nullptr ? EntryNumber(*s->motorInertia) : 0.0;
          const double gear = s->gearRatio != nullptr ? EntryNumber(*s->gearRatio) : 0.0;
          // Motor inertia seen from the joint side grows with the square of the ratio: 0.0001 with
          // a gear of 100 gives 0.0001 * 100 * 100 = 1.
          jm->SetRotorInertia(inertia * gear * gear);
          jm->SetFriction(s->friction != nullptr ? EntryNumber(*s->friction) : 0.0);
        }
        s->wasOp = op;
        const bool answers = present && (st == DEVICE_STATE_SAFEOP || st == DEVICE_STATE_OP);
        if (joint && s->joint < joints) {
          // Held unless it answers this cycle; stepped with the whole arm below. One that
          // does not answer stands still (its speed pushes none of the joints it couples),
          // and its next answer says so.
          ecsim::ArmJoint& a = m.arm[s->joint];
          a.law = ecsim::DriveLaw{};
          a.rotor = jm->RotorInertia();
          a.friction = jm->Friction();
          a.position = jm->Position();
          if (!answers) jm->Report(s->inBuf.data(), false, a.position, 0.0, 0.0);
          // Read after the report above, which hands a joint that does not answer a speed of 0.
          a.velocity = jm->Velocity();
        }
        if (!answers) continue;
        // In SAFEOP the model gets zeros instead of the output image, whatever the program has
        // written there.
        if (op) ecsim::CopyBits(m.outImage.data(), s->desc.outOffsetBits, s->outBuf.data(), 0, s->desc.outBits);
        else std::memset(s->outBuf.data(), 0, s->outBuf.size());
        if (joint && s->joint < joints) {
          // Only the command is taken here. The joints affect each other, so none is moved before
          // the laws of all are known.
          m.arm[s->joint].law = jm->Command(s->outBuf.data(), op);
          m.answering[s->joint] = anyAnswering = true;
          m.operational[s->joint] = op;
        } else {
          s->model->Cycle(s->outBuf.data(), s->inBuf.data(), op, dt);
        }
      }
      // Every joint of the bus together, as the arm's dynamics move them.
      if (anyAnswering) {
        // The plant is null until EcSimSetArmPlant sets one, and that null goes to StepArm. The
        // acquire pairs with the release there, so the job sees a plant that already carries its
        // load. With no joint answering, the arm is not stepped at all.
        ecsim::StepArm(m.plant.load(std::memory_order_acquire), m.arm.data(), joints, dt, m.work);
        for (auto& s : m.slaves) {
          if (s->model->kind() != ecsim::ModelKind::Joint || s->joint >= joints || !m.answering[s->joint]) continue;
          const ecsim::ArmJoint& a = m.arm[s->joint];
          static_cast<ecsim::JointModel*>(s->model.get())
              ->Report(s->inBuf.data(), m.operational[s->joint], a.position, a.velocity, a.torque);
        }
      }
      m.framesInFlight = true;
      EC_T_DWORD loss = m.lossToInject.load(std::memory_order_relaxed);
      m.inFlightLost = false;
      // Takes one off the count without going below 0 or overwriting a count set meanwhile. loss
      // keeps the value before the decrement: with 2 injected, this send and the next see 2 and 1
      // and are lost; the third sees 0 and is not.
      while (loss > 0 && !m.lossToInject.compare_exchange_weak(loss, loss - 1)) {
      }
      if (loss > 0) m.inFlightLost = true;
      m.cycles.fetch_add(1, std::memory_order_relaxed);
      return EC_E_NOERROR;
    }
    case eUsrJob_MasterTimer:
      // Presence comes first: a returning slave is given the master's state, which would otherwise
      // overwrite a slave state request served just before.
      JobPresence();
      JobServe();
      return EC_E_NOERROR;
    case eUsrJob_SendAcycFrames:
      JobServe();
      return EC_E_NOERROR;
    default:
      return EC_E_INVALIDPARM;
  }
}

// The pointer holds until the next ecatConfigureMaster, which may reallocate the image, or
// ecatDeinitMaster; ask again after either.
EC_T_BYTE* ecatGetProcessImageInputPtr() { return M().configured.load() ? M().inImage.data() : nullptr; }
EC_T_BYTE* ecatGetProcessImageOutputPtr() { return M().configured.load() ? M().outImage.data() : nullptr; }

// ---------------------------------------------------------------- slaves
EC_T_DWORD emGetNumConnectedSlaves(EC_T_DWORD) {
  Master& m = M();
  if (!m.configured.load()) return 0;
  EC_T_DWORD n = 0;
  for (auto& s : m.slaves) n += s->present.load() ? 1 : 0;
  return n;
}

EC_T_DWORD emGetNumConfiguredSlaves(EC_T_DWORD) {
  Master& m = M();
  return m.configured.load() ? static_cast<EC_T_DWORD>(m.slaves.size()) : 0;
}

EC_T_DWORD ecatGetSlaveId(EC_T_WORD wStationAddress) {
  Master& m = M();
  if (!m.configured.load() || wStationAddress < EC_FIRST_STATION_ADDRESS) return INVALID_SLAVE_ID;
  const EC_T_DWORD id = wStationAddress - EC_FIRST_STATION_ADDRESS;
  return id < m.slaves.size() ? id : INVALID_SLAVE_ID;
}

EC_T_DWORD ecatIsSlavePresent(EC_T_DWORD dwSlaveId, EC_T_BOOL* pbPresence) {
  if (pbPresence == nullptr) return EC_E_INVALIDPARM;
  if (!M().configured.load()) return EC_E_INVALIDSTATE;
  SimSlave* s = SlaveById(dwSlaveId);
  if (s == nullptr) return EC_E_INVALIDPARM;
  *pbPresence = s->present.load() ? EC_TRUE : EC_FALSE;
  return EC_E_NOERROR;
}

EC_T_DWORD emGetBusSlaveInfo(EC_T_DWORD, EC_T_BOOL bFixedAddressing, EC_T_WORD wSlaveAddress,
                             EC_T_BUS_SLAVE_INFO* pInfo) {
  Master& m = M();
  if (pInfo == nullptr) return EC_E_INVALIDPARM;
  if (!m.configured.load()) return EC_E_INVALIDSTATE;
  // position counts present slaves only, while the id and station come from the configured index.
  // With slave 1 of 0 to 2 absent, slave 2 has position 1, auto-increment address 0xFFFF and
  // station EC_FIRST_STATION_ADDRESS + 2.
  EC_T_DWORD position = 0;
  for (std::size_t i = 0; i < m.slaves.size(); ++i) {
    const SimSlave& s = *m.slaves[i];
    if (!s.present.load()) continue;
    const EC_T_WORD station = static_cast<EC_T_WORD>(EC_FIRST_STATION_ADDRESS + i);
    const bool match = bFixedAddressing ? station == wSlaveAddress : position == wSlaveAddress;
    if (match) {
      *pInfo = EC_T_BUS_SLAVE_INFO{};
      pInfo->dwSlaveId = static_cast<EC_T_DWORD>(i);
      pInfo->dwVendorId = s.desc.vendorId;
      pInfo->dwProductCode = s.desc.productCode;
      pInfo->dwRevisionNumber = s.desc.revision;
      pInfo->dwSerialNumber = s.desc.serial;
      pInfo->wStationAddress = station;
      pInfo->wAutoIncAddress = static_cast<EC_T_WORD>(0x10000u - position);
      pInfo->wMbxSupportedProtocols = EC_MBX_PROTOCOL_COE | EC_MBX_PROTOCOL_FOE;
      return EC_E_NOERROR;
    }
    ++position;
  }
  return EC_E_NOTFOUND;
}

EC_T_DWORD ecatGetCfgSlaveInfo(EC_T_BOOL bStationAddress, EC_T_WORD wSlaveAddress, EC_T_CFG_SLAVE_INFO* pInfo) {
  Master& m = M();
  if (pInfo == nullptr) return EC_E_INVALIDPARM;
  if (!m.configured.load()) return EC_E_INVALIDSTATE;
  const EC_T_DWORD id = bStationAddress ? ecatGetSlaveId(wSlaveAddress) : wSlaveAddress;
  SimSlave* s = SlaveById(id);
  if (s == nullptr) return EC_E_NOTFOUND;
  *pInfo = EC_T_CFG_SLAVE_INFO{};
  pInfo->dwSlaveId = id;
  std::snprintf(pInfo->abyDeviceName, sizeof pInfo->abyDeviceName, "%s", s->desc.name.c_str());
  pInfo->dwVendorId = s->desc.vendorId;
  pInfo->dwProductCode = s->desc.productCode;
  pInfo->dwRevisionNumber = s->desc.revision;
  pInfo->dwSerialNumber = s->desc.serial;
  pInfo->wStationAddress = static_cast<EC_T_WORD>(EC_FIRST_STATION_ADDRESS + id);
  // Taken from the configured index, so unlike in emGetBusSlaveInfo absent slaves before this one
  // count too: id 2 gives 0xFFFE.
  pInfo->wAutoIncAddress = static_cast<EC_T_WORD>(0x10000u - id);
  pInfo->dwPdOffsIn = s->desc.inOffsetBits;
  pInfo->dwPdSizeIn = s->desc.inBits;
  pInfo->dwPdOffsOut = s->desc.outOffsetBits;
  pInfo->dwPdSizeOut = s->desc.outBits;
  pInfo->bIsPresent = s->present.load() ? EC_TRUE : EC_FALSE;
  pInfo->wMbxSupportedProtocols = EC_MBX_PROTOCOL_COE | EC_MBX_PROTOCOL_FOE;
  return EC_E_NOERROR;
}

EC_T_DWORD emGetSlaveState(EC_T_DWORD, EC_T_DWORD dwSlaveId, EC_T_WORD* pwCurr, EC_T_WORD* pwReq) {
  if (pwCurr == nullptr || pwReq == nullptr) return EC_E_INVALIDPARM;
  if (!M().configured.load()) return EC_E_INVALIDSTATE;
  SimSlave* s = SlaveById(dwSlaveId);
  if (s == nullptr) return EC_E_INVALIDPARM;
  *pwCurr = s->state.load();
  *pwReq = s->reqState.load();
  return EC_E_NOERROR;
}

EC_T_DWORD emSetSlaveState(EC_T_DWORD, EC_T_DWORD dwSlaveId, EC_T_WORD wNewReqDevState, EC_T_DWORD dwTimeout) {
  // SAFEOP and OP are not taken for a single slave; it gets there through the master state.
  if (wNewReqDevState != DEVICE_STATE_INIT && wNewReqDevState != DEVICE_STATE_PREOP &&
      wNewReqDevState != DEVICE_STATE_BOOTSTRAP)
    return EC_E_INVALIDPARM;
  if (!M().configured.load()) return EC_E_INVALIDSTATE;
  SimSlave* s = SlaveById(dwSlaveId);
  if (s == nullptr) return EC_E_INVALIDPARM;
  s->reqState.store(wNewReqDevState);
  Request r;
  r.kind = ReqKind::SlaveState;
  r.slaveId = dwSlaveId;
  r.slaveState = wNewReqDevState;
  return Transact(r, dwTimeout);
}

// ---------------------------------------------------------------- mailbox
EC_T_DWORD emCoeSdoUpload(EC_T_DWORD, EC_T_DWORD dwSlaveId, EC_T_WORD wObIndex, EC_T_BYTE byObSubIndex,
                          EC_T_BYTE* pbyData, EC_T_DWORD dwDataLen, EC_T_DWORD* pdwOutDataLen, EC_T_DWORD dwTimeout,
                          EC_T_DWORD) {
  // A null buffer is allowed with length 0. The output length is cleared right after this check,
  // so the failures below leave 0 in it.
  if ((pbyData == nullptr && dwDataLen > 0) || pdwOutDataLen == nullptr) return EC_E_INVALIDPARM;
  *pdwOutDataLen = 0;
  if (!M().configured.load()) return EC_E_INVALIDSTATE;
  const Request r{.kind = ReqKind::SdoUpload, .slaveId = dwSlaveId, .index = wObIndex, .subIndex = byObSubIndex,
                  .upData = pbyData, .len = dwDataLen};
  return Transact(r, dwTimeout, pdwOutDataLen);
}

EC_T_DWORD ecatCoeSdoUpload(EC_T_DWORD dwSlaveId, EC_T_WORD wObIndex, EC_T_BYTE byObSubIndex, EC_T_BYTE* pbyData,
                            EC_T_DWORD dwDataLen, EC_T_DWORD* pdwOutDataLen, EC_T_DWORD dwTimeout, EC_T_DWORD dwFlags) {
  return emCoeSdoUpload(0, dwSlaveId, wObIndex, byObSubIndex, pbyData, dwDataLen, pdwOutDataLen, dwTimeout, dwFlags);
}

EC_T_DWORD emCoeSdoDownload(EC_T_DWORD, EC_T_DWORD dwSlaveId, EC_T_WORD wObIndex, EC_T_BYTE byObSubIndex,
                            const EC_T_BYTE* pbyData, EC_T_DWORD dwDataLen, EC_T_DWORD dwTimeout, EC_T_DWORD) {
  if (pbyData == nullptr && dwDataLen > 0) return EC_E_INVALIDPARM;
  if (!M().configured.load()) return EC_E_INVALIDSTATE;
  const Request r{.kind = ReqKind::SdoDownload, .slaveId = dwSlaveId, .index = wObIndex, .subIndex = byObSubIndex,
                  .downData = pbyData, .len = dwDataLen};
  return Transact(r, dwTimeout);
}

EC_T_DWORD ecatCoeSdoDownload(EC_T_DWORD dwSlaveId, EC_T_WORD wObIndex, EC_T_BYTE byObSubIndex,
                              const EC_T_BYTE* pbyData, EC_T_DWORD dwDataLen, EC_T_DWORD dwTimeout,
                              EC_T_DWORD dwFlags) {
  return emCoeSdoDownload(0, dwSlaveId, wObIndex, byObSubIndex, pbyData, dwDataLen, dwTimeout, dwFlags);
}

EC_T_DWORD emFoeFileDownload(EC_T_DWORD, EC_T_DWORD dwSlaveId, const EC_T_CHAR* achFileName,
                             EC_T_DWORD dwFileNameLen, const EC_T_BYTE* pbyData, EC_T_DWORD dwDataLen,
                             EC_T_DWORD dwPassword, EC_T_DWORD dwTimeout) {
  if (achFileName == nullptr || (pbyData == nullptr && dwDataLen > 0)) return EC_E_INVALIDPARM;
  if (!M().configured.load()) return EC_E_INVALIDSTATE;
  Request r;
  r.kind = ReqKind::Foe;
  r.slaveId = dwSlaveId;
  r.fileName = achFileName;
  r.fileNameLen = static_cast<EC_T_DWORD>(strnlen(achFileName, dwFileNameLen));
  r.downData = pbyData;
  r.len = dwDataLen;
  r.password = dwPassword;
  return Transact(r, dwTimeout);
}

// ---------------------------------------------------------------- simulation controls
EC_T_DWORD EcSimAttachBus(const EC_T_CHAR* szBusFile) {
  Master& m = M();
  std::lock_guard<std::mutex> lock(m.attachMutex);
  // Only the name is stored. The file is read at the next ecatConfigureMaster with
  // eCnfType_GenPreopENI; null or an empty name detaches the bus.
  m.attachedBus = szBusFile ? szBusFile : "";
  return EC_E_NOERROR;
}

EC_T_VOID EcSimInjectFrameLoss(EC_T_DWORD cycles) { M().lossToInject.store(cycles); }

EC_T_VOID EcSimSetArmPlant(std::unique_ptr<ecsim::ArmPlant> plant) {
  Master& m = M();
  std::lock_guard<std::mutex> lock(m.plantMutex);
  // Taken before the move, which leaves plant empty. Null is a valid argument: it takes the arm's
  // plant away, while the earlier objects stay alive until the next DropPlants.
  ecsim::ArmPlant* p = plant.get();
  if (plant != nullptr) {
    // Done before the pointer is published, so the job does not step a plant that lacks its load.
    plant->Carry(m.load);
    m.plants.push_back(std::move(plant));
  }
  m.plant.store(p, std::memory_order_release);
}

EC_T_DWORD EcSimSetSlavePresent(EC_T_DWORD dwSlaveId, bool present) {
  if (!M().configured.load()) return EC_E_INVALIDSTATE;
  SimSlave* s = SlaveById(dwSlaveId);
  if (s == nullptr) return EC_E_INVALIDPARM;
  s->present.store(present);
  return EC_E_NOERROR;
}

EC_T_VOID EcSimRefuseState(EC_T_STATE state) { M().refuse.store(state); }

// The slave keeps ownership, and the next configuration or de-initialisation destroys the model,
// so the pointer must not be kept beyond that.
ecsim::DeviceModel* EcSimDevice(EC_T_DWORD dwSlaveId) {
  if (!M().configured.load()) return nullptr;
  SimSlave* s = SlaveById(dwSlaveId);
  return s ? s->model.get() : nullptr;
}

ecsim::ObjectDictionary* EcSimDictionary(EC_T_DWORD dwSlaveId) {
  if (!M().configured.load()) return nullptr;
  SimSlave* s = SlaveById(dwSlaveId);
  return s ? &s->dict : nullptr;
}

bool EcSimLastFoeFile(EC_T_DWORD dwSlaveId, std::string& name, std::vector<std::uint8_t>& data, EC_T_DWORD& password) {
  Master& m = M();
  if (!m.configured.load()) return false;
  // The job thread writes these fields under the same mutex, so name, data and password belong to
  // one download.
  std::lock_guard<std::mutex> lock(m.reqMutex);
  SimSlave* s = SlaveById(dwSlaveId);
  if (s == nullptr || s->foeName.empty()) return false;
  name = s->foeName;
  data = s->foeData;
  password = s->foePassword;
  return true;
}

EC_T_UINT64 EcSimCycleCount() { return M().cycles.load(); }

bool EcSimHasSafetyBoard() {
  Master& m = M();
  if (!m.configured.load()) return false;
  for (const auto& s : m.slaves)
    if (s->model && s->model->kind() == ecsim::ModelKind::SafetyBoard) return true;
  return false;
}

namespace ecsim {

void CycleRunner::Start(std::uint32_t periodUs) {
  // Joins an earlier thread first: assigning over a joinable std::thread ends the program. Stop
  // leaves m_stop set, so it is cleared afterwards.
  Stop();
  m_stop.store(false);
  m_thread = std::thread([this, periodUs] {
    auto next = std::chrono::steady_clock::now();
    while (!m_stop.load()) {
      EC_T_USER_JOB_PARMS parms{};
      // The return code is tested first, since before configuration the flag stays at its zero
      // value and would count as a loss. Receiving comes before sending, so each pass picks up the
      // inputs of the pass before.
      if (ecatExecJob(eUsrJob_ProcessAllRxFrames, &parms) == EC_E_NOERROR && !parms.bAllCycFramesProcessed)
        m_lost.fetch_add(1);
      (void)ecatExecJob(eUsrJob_SendAllCycFrames, nullptr);  // before configuration: invalid state, nothing to do
      (void)ecatExecJob(eUsrJob_MasterTimer, nullptr);
      (void)ecatExecJob(eUsrJob_SendAcycFrames, nullptr);
      m_cycles.fetch_add(1);
      // Deadlines add up from the start time, so the work does not stretch the period. At 1000 us,
      // a pass of 300 us sleeps for 700; after one of 2500 us the next passes run without sleep
      // until the schedule is caught up.
      next += std::chrono::microseconds(periodUs);
      std::this_thread::sleep_until(next);
    }
  });
}

void CycleRunner::Stop() {
  m_stop.store(true);
  // The test lets Stop run when nothing was started, or a second time. It must not be called from
  // the runner's own thread, for example in a notification callback, because a thread cannot join
  // itself.
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace ecsim
