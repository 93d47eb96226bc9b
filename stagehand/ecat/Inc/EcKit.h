#pragma once
// Our EtherCAT master kit: the calls stagehand makes of an EtherCAT master,
// backed by a simulated bus (EcSim.h). Standard library only.
//
// Conventions
// - One master instance (0). Calls return EC_E_NOERROR (0) or a kit result
//   code; ecatGetText() turns a code into text.
// - Master and slave states are the EtherCAT states INIT 1, PREOP 2,
//   BOOTSTRAP 3, SAFEOP 4, OP 8.
// - The master works in bus cycles: the application's job thread calls
//   ecatExecJob() with eUsrJob_ProcessAllRxFrames, eUsrJob_SendAllCycFrames,
//   eUsrJob_MasterTimer and eUsrJob_SendAcycFrames once per cycle. State
//   requests, SDO and FoE transfers are acyclic traffic: the calling thread
//   posts the request and blocks (with its time-out) until the job thread's
//   cycles have carried it out. Without cycles they time out; called from
//   the job thread itself they can only time out, so the cycle never calls them.
// - The job functions take no blocking lock and allocate nothing in steady
//   state: they only try-lock the acyclic request slot.
// - Process images: one input and one output image, sized by the bus
//   configuration; every slave's data sits at a bit offset given by the
//   configuration (EC_T_CFG_SLAVE_INFO::dwPdOffsIn / dwPdOffsOut, in bits).
//   A slave's data may begin inside a byte.
//
// Linux mapping of the OS layer
// - OsCreateThread: FIFO scheduling at the given priority, capped to the
//   highest priority the system offers (100 becomes 99); a refused priority is
//   logged and the thread runs at normal priority. Stacks are at least
//   256 KiB. OsSetRealtimeEnabled(false) makes every thread of the process run
//   at normal priority without CPU binding (tests and tools).
// - OsSetThreadAffinity: sched_setaffinity with the run mask.
// - Events are binary: signalling a set event leaves it set once.
// - OsAuxClkInit: a thread on the monotonic clock that signals the event at
//   the given rate with absolute deadlines.
// - Clock-period and process-ability requests do not exist on Linux; the
//   program's calls to them are no-ops.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- basic types
using EC_T_BYTE = std::uint8_t;
using EC_T_WORD = std::uint16_t;
using EC_T_DWORD = std::uint32_t;
using EC_T_UINT64 = std::uint64_t;
using EC_T_INT = int;
using EC_T_CHAR = char;
using EC_T_BOOL = int;
using EC_T_VOID = void;
constexpr EC_T_BOOL EC_TRUE = 1;
constexpr EC_T_BOOL EC_FALSE = 0;
constexpr EC_T_DWORD EC_NOWAIT = 0;
constexpr EC_T_DWORD EC_WAITINFINITE = 0xFFFFFFFFu;

// ---------------------------------------------------------------- result codes
constexpr EC_T_DWORD EC_E_NOERROR = 0x00000000u;
constexpr EC_T_DWORD EC_E_ERROR = 0x98110000u;
constexpr EC_T_DWORD EC_E_NOTSUPPORTED = 0x98110001u;
constexpr EC_T_DWORD EC_E_INVALIDINDEX = 0x98110002u;
constexpr EC_T_DWORD EC_E_INVALIDSIZE = 0x98110004u;
constexpr EC_T_DWORD EC_E_NOTFOUND = 0x98110006u;
constexpr EC_T_DWORD EC_E_NOTREADY = 0x98110007u;
constexpr EC_T_DWORD EC_E_BUSY = 0x98110008u;
constexpr EC_T_DWORD EC_E_NOMEMORY = 0x9811000Au;
constexpr EC_T_DWORD EC_E_INVALIDPARM = 0x9811000Bu;
constexpr EC_T_DWORD EC_E_INVALIDSTATE = 0x9811000Eu;
constexpr EC_T_DWORD EC_E_TIMEOUT = 0x98110010u;
constexpr EC_T_DWORD EC_E_OPENFAILED = 0x98110011u;
constexpr EC_T_DWORD EC_E_FEATURE_DISABLED = 0x9811001Cu;
constexpr EC_T_DWORD EC_E_BUSCONFIG_MISMATCH = 0x9811001Eu;
constexpr EC_T_DWORD EC_E_XML_INVALID = 0x9811001Fu;
constexpr EC_T_DWORD EC_E_SLAVE_ERROR = 0x98110020u;
constexpr EC_T_DWORD EC_E_SLAVE_NOT_PRESENT = 0x98110026u;
constexpr EC_T_DWORD EC_E_LINK_DISCONNECTED = 0x9811002Du;
constexpr EC_T_DWORD EC_E_SDO_ABORTCODE_READONLY = 0x98110050u;
constexpr EC_T_DWORD EC_E_SDO_ABORTCODE_INDEX = 0x98110051u;
constexpr EC_T_DWORD EC_E_SDO_ABORTCODE_DATA_LENGTH = 0x98110052u;
constexpr EC_T_DWORD EC_E_FOE_ERRCODE_ACCESS = 0x98110060u;
constexpr EC_T_DWORD EC_E_LINE_CROSSED = 0x9811017Bu;

// Text of a result code ("Unknown error code" for codes the kit does not know).
const EC_T_CHAR* ecatGetText(EC_T_DWORD dwResult);

// ---------------------------------------------------------------- states
enum EC_T_STATE : EC_T_DWORD {
  eEcatState_UNKNOWN = 0,
  eEcatState_INIT = 1,
  eEcatState_PREOP = 2,
  eEcatState_BOOTSTRAP = 3,
  eEcatState_SAFEOP = 4,
  eEcatState_OP = 8,
};
constexpr EC_T_WORD DEVICE_STATE_INIT = 1;
constexpr EC_T_WORD DEVICE_STATE_PREOP = 2;
constexpr EC_T_WORD DEVICE_STATE_BOOTSTRAP = 3;
constexpr EC_T_WORD DEVICE_STATE_SAFEOP = 4;
constexpr EC_T_WORD DEVICE_STATE_OP = 8;
// "INIT", "PREOP", "BOOTSTRAP", "SAFEOP", "OP" or "UNKNOWN".
const EC_T_CHAR* ecatStateToStr(EC_T_STATE eState);

// ---------------------------------------------------------------- link layer
enum EC_T_LINKMODE : EC_T_DWORD { EcLinkMode_UNDEFINED = 0, EcLinkMode_INTERRUPT = 1, EcLinkMode_POLLING = 2 };
constexpr EC_T_DWORD EC_LINK_PARMS_SIGNATURE = 0xEC0A0000u;
constexpr std::size_t EC_DRIVER_IDENT_MAXLEN = 40;  // 39 characters and the terminating NUL
// One network adapter driver selection. Every driver name reaches the
// simulated bus; the record only selects instance and mode.
struct EC_T_LINK_PARMS {
  EC_T_DWORD dwSignature;
  EC_T_DWORD dwSize;
  EC_T_CHAR szDriverIdent[EC_DRIVER_IDENT_MAXLEN];
  EC_T_DWORD dwInstance;
  EC_T_LINKMODE eLinkMode;
  EC_T_DWORD dwIstPriority;  // link-layer service thread priority
};
// The kit's OS parameter record (no content is needed on Linux).
struct EC_T_OS_PARMS {
  EC_T_DWORD dwSignature;
  EC_T_DWORD dwSize;
};

// ---------------------------------------------------------------- logging object
// The kit's logging object. Messages are formatted printf-style into a slot
// of a fixed queue (reserved under a short lock) and written by the logger
// thread, one line per message, to the console and to "<prefix>ecmaster<id>.log";
// LogError lines also go to "<prefix>error<id>.log". A full queue drops the
// message (DroppedCount). Before InitLogging and after DeinitLogging the text
// is written to the console directly. Lines longer than 1023 characters are cut.
class CAtEmLogging {
public:
  static constexpr std::size_t kSlotCount = 1024;
  static constexpr std::size_t kSlotSize = 1024;

  CAtEmLogging();
  ~CAtEmLogging();
  CAtEmLogging(const CAtEmLogging&) = delete;
  CAtEmLogging& operator=(const CAtEmLogging&) = delete;

  // Starts the logger thread (priority, CPU, stack size as for OsCreateThread).
  // An empty or null prefix writes "ecmaster<id>.log" in the working directory.
  EC_T_DWORD InitLogging(EC_T_DWORD dwMasterID, EC_T_WORD wRollOver, EC_T_DWORD dwPrio, EC_T_DWORD dwCpuIndex,
                         const EC_T_CHAR* szFilenamePrefix, EC_T_DWORD dwStackSize);
  // Binds the logger thread to the CPU.
  EC_T_BOOL SetLogThreadAffinity(EC_T_DWORD dwCpuIndex);
  EC_T_DWORD LogMsg(const EC_T_CHAR* szFormat, ...) __attribute__((format(printf, 2, 3)));
  EC_T_DWORD LogError(const EC_T_CHAR* szFormat, ...) __attribute__((format(printf, 2, 3)));
  EC_T_DWORD LogMsgV(const EC_T_CHAR* szFormat, va_list vaArgs);
  EC_T_DWORD LogErrorV(const EC_T_CHAR* szFormat, va_list vaArgs);
  // Waits until every message queued so far is written.
  EC_T_VOID Flush();
  // Writes what is queued, stops the logger thread and closes the files.
  EC_T_DWORD DeinitLogging();
  bool IsInitialized() const;
  std::uint64_t DroppedCount() const;
  // Name of the message log file ("" before InitLogging).
  const EC_T_CHAR* LogFileName() const;

  // Debug-message hook for OsAddDbgMsgHook that routes OsDbgMsg into the
  // logging object last given to SetDbgMsgTarget (and suppresses the direct
  // console output while one is set).
  static EC_T_BOOL DbgMsgHook(const EC_T_CHAR* szFormat, va_list vaArgs);
  static EC_T_VOID SetDbgMsgTarget(CAtEmLogging* poLog);

  struct Impl;

private:
  EC_T_DWORD Log(bool error, const EC_T_CHAR* szFormat, va_list vaArgs);
  Impl* m_impl;
};

// ---------------------------------------------------------------- master
enum EC_T_CNF_TYPE : EC_T_DWORD { eCnfType_Unknown = 0, eCnfType_Filename = 1, eCnfType_GenPreopENI = 2 };

struct EC_T_INIT_MASTER_PARMS {
  EC_T_DWORD dwSignature;
  EC_T_DWORD dwSize;
  EC_T_OS_PARMS* pOsParms;
  EC_T_LINK_PARMS* pLinkParms;
  EC_T_LINK_PARMS* pLinkParmsRed;
  EC_T_DWORD dwBusCycleTimeUsec;
  EC_T_DWORD dwMaxBusSlaves;
  EC_T_DWORD dwMaxQueuedEthFrames;
  EC_T_DWORD dwMaxSlaveCmdPerFrame;
  EC_T_DWORD dwMaxSentQueuedFramesPerCycle;
  EC_T_DWORD dwEcatCmdMaxRetries;
  EC_T_DWORD dwEoETimeout;
  EC_T_DWORD dwFoEBusyTimeout;
  EC_T_DWORD dwLogLevel;   // 0: the kit writes nothing of its own
  CAtEmLogging* pLogging;  // where the kit's own messages go (may be null)
};
constexpr EC_T_DWORD EC_MASTER_PARMS_SIGNATURE = 0xEC0B0000u;

EC_T_DWORD ecatInitMaster(const EC_T_INIT_MASTER_PARMS* pParms);
// eCnfType_Filename: pbyCnfData is the bus description file name (EcSim.h);
// eCnfType_GenPreopENI: the configuration is generated from the slaves found
// on the wire (the bus attached with EcSimAttachBus, else none).
EC_T_DWORD ecatConfigureMaster(EC_T_CNF_TYPE eCnfType, const EC_T_BYTE* pbyCnfData, EC_T_DWORD dwCnfDataLen);
EC_T_DWORD ecatDeinitMaster();

// Notifications: the kit calls registered clients from the thread in which the
// event happens (state changes: the job thread).
constexpr EC_T_DWORD EC_NOTIFY_STATECHANGED = 0x00000001u;
constexpr EC_T_DWORD EC_NOTIFY_SLAVE_PRESENCE = 0x00000010u;
constexpr EC_T_DWORD EC_NOTIFY_APP = 0x00080000u;  // 0x80000..0x8FFFF: application notifications
struct EC_T_STATECHANGE {
  EC_T_STATE oldState;
  EC_T_STATE newState;
};
struct EC_T_SLAVE_PRESENCE_DESC {
  EC_T_WORD wStationAddress;
  EC_T_BOOL bPresent;
};
struct EC_T_NOTIFYPARMS {
  EC_T_VOID* pCallerData;
  EC_T_BYTE* pbyInBuf;
  EC_T_DWORD dwInBufSize;
  EC_T_BYTE* pbyOutBuf;
  EC_T_DWORD dwOutBufSize;
  EC_T_DWORD* pdwNumOutData;
};
using EC_PF_NOTIFY = EC_T_DWORD (*)(EC_T_DWORD dwCode, EC_T_NOTIFYPARMS* pParms);
struct EC_T_REGISTERRESULTS {
  EC_T_DWORD dwClntId;
};
EC_T_DWORD ecatRegisterClient(EC_PF_NOTIFY pfnNotify, EC_T_VOID* pCallerData, EC_T_REGISTERRESULTS* pRegResults);
EC_T_DWORD ecatUnregisterClient(EC_T_DWORD dwClntId);

// Compares the slaves on the wire with the configuration: EC_E_NOERROR,
// EC_E_BUSCONFIG_MISMATCH, or EC_E_INVALIDSTATE before configuration.
EC_T_DWORD ecatScanBus(EC_T_DWORD dwTimeout);
struct ETHERNET_ADDRESS {
  EC_T_BYTE b[6];
};
EC_T_DWORD ecatGetSrcMacAddress(ETHERNET_ADDRESS* pMacSrc);
// Requests a master state and waits until it is reached or failed.
EC_T_DWORD ecatSetMasterState(EC_T_DWORD dwTimeout, EC_T_STATE eReqState);
EC_T_STATE ecatGetMasterState();

// ---------------------------------------------------------------- distributed clocks
struct EC_T_DC_CONFIGURE {
  EC_T_DWORD dwClntId;
  EC_T_DWORD dwTimeout;
  EC_T_DWORD dwDevLimit;
  EC_T_DWORD dwSettleTime;
  EC_T_DWORD dwTotalBurstLength;
  EC_T_DWORD dwBurstBulk;
  EC_T_BOOL bBulkInLinkLayer;
  EC_T_BOOL bAcycDistributionDisabled;
  EC_T_DWORD dwDcStartTimeGrid;
};
enum EC_T_DCM_MODE : EC_T_DWORD {
  eDcmMode_Off = 0,
  eDcmMode_BusShift = 1,
  eDcmMode_MasterShift = 2,
  eDcmMode_LinkLayerRefClock = 3,
  eDcmMode_MasterRefClock = 4,
  eDcmMode_Dcx = 5,
};
struct EC_T_DCM_SHIFT_CONFIG {
  EC_T_INT nCtlSetVal;
  EC_T_DWORD dwInSyncLimit;
  EC_T_BOOL bLogEnabled;
  EC_T_BOOL bCtlOff;
};
struct EC_T_DCM_CONFIG {
  EC_T_DCM_MODE eMode;
  EC_T_DCM_SHIFT_CONFIG BusShift;
  EC_T_DCM_SHIFT_CONFIG MasterShift;
  EC_T_DCM_SHIFT_CONFIG LinkLayerRefClock;
  EC_T_DCM_SHIFT_CONFIG MasterRefClock;
  EC_T_DCM_SHIFT_CONFIG Dcx;
  EC_T_DWORD dwDcxExtClockTimeout;
  EC_T_WORD wDcxExtClockFixedAddr;
};
// The simulated bus keeps every slave in sync: the calls check their
// arguments and the master's configuration and report a synchronised clock.
EC_T_DWORD ecatDcConfigure(const EC_T_DC_CONFIGURE* pDcConfigure);
EC_T_DWORD ecatDcmConfigure(const EC_T_DCM_CONFIG* pDcmConfig, EC_T_DWORD dwInSyncTimeout);
EC_T_DWORD ecatDcmGetStatus(EC_T_DWORD* pdwErrorCode, EC_T_INT* pnDiffCur, EC_T_INT* pnDiffAvg, EC_T_INT* pnDiffMax);
EC_T_DWORD ecatDcxGetStatus(EC_T_DWORD* pdwErrorCode, EC_T_INT* pnDiffCur, EC_T_INT* pnDiffAvg, EC_T_INT* pnDiffMax,
                            std::int64_t* pnTimeStampDiff);
EC_T_DWORD ecatDcmResetStatus();

// ---------------------------------------------------------------- cyclic jobs
enum EC_T_USER_JOB : EC_T_DWORD {
  eUsrJob_Undefined = 0,
  eUsrJob_ProcessAllRxFrames = 1,
  eUsrJob_SendAllCycFrames = 2,
  eUsrJob_MasterTimer = 3,
  eUsrJob_SendAcycFrames = 4,
};
struct EC_T_USER_JOB_PARMS {
  EC_T_BOOL bAllCycFramesProcessed;  // out of eUsrJob_ProcessAllRxFrames
};
// Before configuration (and after de-initialisation) every job returns
// EC_E_INVALIDSTATE. eUsrJob_ProcessAllRxFrames tells in pParms whether every
// frame sent by the previous eUsrJob_SendAllCycFrames came back.
EC_T_DWORD ecatExecJob(EC_T_USER_JOB eUserJob, EC_T_USER_JOB_PARMS* pParms);
EC_T_BYTE* ecatGetProcessImageInputPtr();
EC_T_BYTE* ecatGetProcessImageOutputPtr();

// ---------------------------------------------------------------- slaves
// Slave id n (0-based, configuration order = bus order) has the station
// address 1001 + n.
constexpr EC_T_WORD EC_FIRST_STATION_ADDRESS = 1001;
constexpr EC_T_WORD INVALID_FIXED_ADDR = 0;
constexpr EC_T_DWORD INVALID_SLAVE_ID = 0xFFFFFFFFu;
constexpr std::size_t EC_MAX_SLAVE_NAME = 80;

// Configured-slave record. The first field is the kit's slave id.
struct EC_T_CFG_SLAVE_INFO {
  EC_T_DWORD dwSlaveId;
  EC_T_CHAR abyDeviceName[EC_MAX_SLAVE_NAME];
  EC_T_DWORD dwVendorId;
  EC_T_DWORD dwProductCode;
  EC_T_DWORD dwRevisionNumber;
  EC_T_DWORD dwSerialNumber;
  EC_T_WORD wStationAddress;
  EC_T_WORD wAutoIncAddress;
  EC_T_DWORD dwPdOffsIn;   // bit offset of the slave's inputs in the input image
  EC_T_DWORD dwPdSizeIn;   // size of the inputs in bits
  EC_T_DWORD dwPdOffsOut;  // bit offset of the outputs in the output image
  EC_T_DWORD dwPdSizeOut;  // size of the outputs in bits
  EC_T_BOOL bIsPresent;
  EC_T_WORD wMbxSupportedProtocols;
};
constexpr EC_T_WORD EC_MBX_PROTOCOL_COE = 0x0004;
constexpr EC_T_WORD EC_MBX_PROTOCOL_FOE = 0x0008;

// Slave found on the wire.
struct EC_T_BUS_SLAVE_INFO {
  EC_T_DWORD dwSlaveId;
  EC_T_DWORD dwVendorId;
  EC_T_DWORD dwProductCode;
  EC_T_DWORD dwRevisionNumber;
  EC_T_DWORD dwSerialNumber;
  EC_T_WORD wStationAddress;
  EC_T_WORD wAutoIncAddress;
  EC_T_WORD wAliasAddress;
  EC_T_WORD wMbxSupportedProtocols;
};

EC_T_DWORD emGetNumConnectedSlaves(EC_T_DWORD dwInstanceId);
EC_T_DWORD emGetNumConfiguredSlaves(EC_T_DWORD dwInstanceId);
EC_T_DWORD ecatIsSlavePresent(EC_T_DWORD dwSlaveId, EC_T_BOOL* pbPresence);
// By position on the wire (bFixedAddressing false: wSlaveAddress is the
// position 0, 1, ...; true: the station address).
EC_T_DWORD emGetBusSlaveInfo(EC_T_DWORD dwInstanceId, EC_T_BOOL bFixedAddressing, EC_T_WORD wSlaveAddress,
                             EC_T_BUS_SLAVE_INFO* pSlaveInfo);
// bStationAddress true: wSlaveAddress is a station address, else a slave id.
EC_T_DWORD ecatGetCfgSlaveInfo(EC_T_BOOL bStationAddress, EC_T_WORD wSlaveAddress, EC_T_CFG_SLAVE_INFO* pSlaveInfo);
EC_T_DWORD ecatGetSlaveId(EC_T_WORD wStationAddress);
EC_T_DWORD emGetSlaveState(EC_T_DWORD dwInstanceId, EC_T_DWORD dwSlaveId, EC_T_WORD* pwCurrDevState,
                           EC_T_WORD* pwReqDevState);
// Only INIT, PREOP and BOOTSTRAP may be requested for a single slave.
EC_T_DWORD emSetSlaveState(EC_T_DWORD dwInstanceId, EC_T_DWORD dwSlaveId, EC_T_WORD wNewReqDevState,
                           EC_T_DWORD dwTimeout);

// ---------------------------------------------------------------- mailbox
// CoE SDO transfers (expedited or segmented are alike here). The slave must be
// present and in PREOP, SAFEOP or OP. An upload copies at most dwDataLen bytes
// of the entry and reports the count copied.
EC_T_DWORD ecatCoeSdoUpload(EC_T_DWORD dwSlaveId, EC_T_WORD wObIndex, EC_T_BYTE byObSubIndex, EC_T_BYTE* pbyData,
                            EC_T_DWORD dwDataLen, EC_T_DWORD* pdwOutDataLen, EC_T_DWORD dwTimeout, EC_T_DWORD dwFlags);
EC_T_DWORD emCoeSdoUpload(EC_T_DWORD dwInstanceId, EC_T_DWORD dwSlaveId, EC_T_WORD wObIndex, EC_T_BYTE byObSubIndex,
                          EC_T_BYTE* pbyData, EC_T_DWORD dwDataLen, EC_T_DWORD* pdwOutDataLen, EC_T_DWORD dwTimeout,
                          EC_T_DWORD dwFlags);
EC_T_DWORD ecatCoeSdoDownload(EC_T_DWORD dwSlaveId, EC_T_WORD wObIndex, EC_T_BYTE byObSubIndex, const EC_T_BYTE* pbyData,
                              EC_T_DWORD dwDataLen, EC_T_DWORD dwTimeout, EC_T_DWORD dwFlags);
EC_T_DWORD emCoeSdoDownload(EC_T_DWORD dwInstanceId, EC_T_DWORD dwSlaveId, EC_T_WORD wObIndex, EC_T_BYTE byObSubIndex,
                            const EC_T_BYTE* pbyData, EC_T_DWORD dwDataLen, EC_T_DWORD dwTimeout, EC_T_DWORD dwFlags);
// FoE download of one file; the slave must be in BOOTSTRAP. The simulated
// slave keeps the last file it received (EcSim.h).
EC_T_DWORD emFoeFileDownload(EC_T_DWORD dwInstanceId, EC_T_DWORD dwSlaveId, const EC_T_CHAR* achFileName,
                             EC_T_DWORD dwFileNameLen, const EC_T_BYTE* pbyData, EC_T_DWORD dwDataLen,
                             EC_T_DWORD dwPassword, EC_T_DWORD dwTimeout);

// ---------------------------------------------------------------- OS layer
using EC_PF_THREADENTRY = EC_T_VOID (*)(EC_T_VOID* pvParams);
using EC_T_CPUSET = EC_T_DWORD;  // run mask, bit n = CPU n
// Starts a thread (see the Linux mapping above). Returns null on failure.
EC_T_VOID* OsCreateThread(const EC_T_CHAR* szThreadName, EC_PF_THREADENTRY pfThreadEntry, EC_T_DWORD dwPrio,
                          EC_T_DWORD dwStackSize, EC_T_VOID* pvParams);
// Waits for the thread's end and releases the handle.
EC_T_VOID OsDeleteThreadHandle(EC_T_VOID* pvThreadObject);
// Binds the calling thread to the CPUs of the run mask; false when refused.
EC_T_BOOL OsSetThreadAffinity(EC_T_VOID* pvThreadObject, EC_T_CPUSET cpuSet);
// FIFO scheduling of the calling thread; false when refused (the thread then
// keeps its scheduling).
EC_T_BOOL OsSetThreadPriority(EC_T_DWORD dwPrio);
// Process-wide: false makes every priority and CPU request a no-op that succeeds.
EC_T_VOID OsSetRealtimeEnabled(EC_T_BOOL bEnabled);
EC_T_BOOL OsIsRealtimeEnabled();

EC_T_VOID* OsCreateEvent();
EC_T_VOID OsSetEvent(EC_T_VOID* pvEvent);
// EC_E_NOERROR when signalled (the signal is consumed), EC_E_TIMEOUT otherwise.
EC_T_DWORD OsWaitForEvent(EC_T_VOID* pvEvent, EC_T_DWORD dwTimeout);
EC_T_VOID OsDeleteEvent(EC_T_VOID* pvEvent);
// The kit's event-signalling function, as handed to timer sources.
using EC_PF_SETEVENT = EC_T_VOID (*)(EC_T_VOID* pvEvent);
inline constexpr EC_PF_SETEVENT SetEventFunc = &OsSetEvent;

// Auxiliary clock: signals the event dwFreqHz times per second.
EC_T_DWORD OsAuxClkInit(EC_T_DWORD dwCpuIndex, EC_T_DWORD dwFreqHz, EC_T_VOID* pvOsEvent);
EC_T_DWORD OsAuxClkDeinit();

EC_T_DWORD OsQueryMsecCount();
EC_T_UINT64 OsQueryNsecCount();
EC_T_VOID OsSleep(EC_T_DWORD dwMsec);
EC_T_DWORD OsDeinit();

// Debug messages: printf-style text offered to every hook in the order added;
// a hook that returns EC_FALSE suppresses the console output.
using EC_PF_OSDBGMSGHOOK = EC_T_BOOL (*)(const EC_T_CHAR* szFormat, va_list vaArgs);
EC_T_VOID OsDbgMsg(const EC_T_CHAR* szFormat, ...) __attribute__((format(printf, 1, 2)));
EC_T_VOID OsAddDbgMsgHook(EC_PF_OSDBGMSGHOOK pfOsDbgMsgHook);
EC_T_VOID OsRemoveDbgMsgHooks();
EC_T_INT EcSnprintf(EC_T_CHAR* szDest, std::size_t nSize, const EC_T_CHAR* szFormat, ...)
    __attribute__((format(printf, 3, 4)));

// Millisecond timer on the monotonic clock.
class CEcTimer {
public:
  CEcTimer() = default;
  explicit CEcTimer(EC_T_DWORD dwTimeoutMsec) { Start(dwTimeoutMsec); }
  EC_T_VOID Start(EC_T_DWORD dwTimeoutMsec);
  EC_T_VOID Restart();
  EC_T_VOID Stop();
  EC_T_BOOL IsStarted() const;
  EC_T_BOOL IsElapsed() const;  // false while not started
private:
  EC_T_UINT64 m_startNs = 0;
  EC_T_UINT64 m_durationNs = 0;
  bool m_started = false;
};

// ---------------------------------------------------------------- job-time measurement
constexpr EC_T_DWORD EC_PERF_MAX_SLOTS = 16;
constexpr EC_T_DWORD EC_PERF_ALL_SLOTS = 0xFFFFFFFFu;
struct EC_T_TSC_TIME {
  EC_T_UINT64 startNs;
  EC_T_UINT64 lastNs;
  EC_T_UINT64 minNs;
  EC_T_UINT64 maxNs;
  EC_T_UINT64 sumNs;
  EC_T_UINT64 count;
};
struct EC_T_TSC_MEAS_DESC {
  EC_T_DWORD dwNumSlots;
  EC_T_BOOL bEnabled;
  EC_T_TSC_TIME aSlots[EC_PERF_MAX_SLOTS];
};
EC_T_DWORD ecatPerfMeasInit(EC_T_TSC_MEAS_DESC* pDesc, EC_T_UINT64 qwFreq, EC_T_DWORD dwNumSlots);
EC_T_VOID ecatPerfMeasEnable(EC_T_TSC_MEAS_DESC* pDesc);
EC_T_VOID ecatPerfMeasStart(EC_T_TSC_MEAS_DESC* pDesc, EC_T_DWORD dwSlot);
EC_T_VOID ecatPerfMeasEnd(EC_T_TSC_MEAS_DESC* pDesc, EC_T_DWORD dwSlot);
EC_T_VOID ecatPerfMeasReset(EC_T_TSC_MEAS_DESC* pDesc, EC_T_DWORD dwSlot);
// Logs one line per slot (minimum, average, maximum in microseconds, count) through
// the logging object, or OsDbgMsg when it is null.
EC_T_VOID ecatPerfMeasShow(const EC_T_TSC_MEAS_DESC* pDesc, EC_T_DWORD dwSlot, const EC_T_CHAR* const* aszNames,
                           CAtEmLogging* poLog);
EC_T_VOID ecatPerfMeasDeinit(EC_T_TSC_MEAS_DESC* pDesc);

// ---------------------------------------------------------------- samples
// Notification handler of the kit samples: logs master state changes and
// slave presence changes (from verbosity 1) through the logging object.
class CEmNotification {
public:
  CEmNotification(EC_T_DWORD dwMasterInstance, CAtEmLogging* poLog);
  EC_T_DWORD ifNotify(EC_T_DWORD dwCode, EC_T_NOTIFYPARMS* pParms);
  // Jobs queued by notifications; the simulated bus queues none.
  EC_T_VOID ProcessNotificationJobs();
  EC_T_VOID Verbose(EC_T_DWORD dwVerbose) { m_verbose = dwVerbose; }
  EC_T_VOID SetClientID(EC_T_DWORD dwClntId) { m_clientId = dwClntId; }
  EC_T_DWORD GetClientID() const { return m_clientId; }

private:
  EC_T_DWORD m_instance;
  CAtEmLogging* m_log;
  EC_T_DWORD m_verbose = 0;
  EC_T_DWORD m_clientId = 0;
};
// Logs one line per slave on the wire.
EC_T_VOID PrintSlaveInfos(EC_T_DWORD dwInstanceId, CAtEmLogging* poLog);
// Station address of the wSlaveIndex-th (0-based) slave on the wire with the
// vendor id and product code, walking the wire in order; false when there are
// fewer of them.
EC_T_BOOL FindSlaveGetFixedAddr(EC_T_DWORD dwInstanceId, CAtEmLogging* poLog, EC_T_DWORD wSlaveIndex,
                                EC_T_DWORD dwVendorId, EC_T_DWORD dwProductCode, EC_T_WORD* pwPhysAddr);
