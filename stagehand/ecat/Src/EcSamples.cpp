// Job-time measurement and the kit's sample helpers.
#include <algorithm>
#include <cstring>
#include <limits>

#include "EcKit.h"

// ---------------------------------------------------------------- job-time measurement
EC_T_DWORD ecatPerfMeasInit(EC_T_TSC_MEAS_DESC* pDesc, EC_T_UINT64, EC_T_DWORD dwNumSlots) {
  if (pDesc == nullptr || dwNumSlots == 0 || dwNumSlots > EC_PERF_MAX_SLOTS) return EC_E_INVALIDPARM;
  std::memset(pDesc, 0, sizeof *pDesc);
  pDesc->dwNumSlots = dwNumSlots;
  ecatPerfMeasReset(pDesc, EC_PERF_ALL_SLOTS);
  return EC_E_NOERROR;
}

EC_T_VOID ecatPerfMeasEnable(EC_T_TSC_MEAS_DESC* pDesc) {
  if (pDesc) pDesc->bEnabled = EC_TRUE;
}

EC_T_VOID ecatPerfMeasStart(EC_T_TSC_MEAS_DESC* pDesc, EC_T_DWORD dwSlot) {
  if (pDesc == nullptr || !pDesc->bEnabled || dwSlot >= pDesc->dwNumSlots) return;
  pDesc->aSlots[dwSlot].startNs = OsQueryNsecCount();
}

EC_T_VOID ecatPerfMeasEnd(EC_T_TSC_MEAS_DESC* pDesc, EC_T_DWORD dwSlot) {
  if (pDesc == nullptr || !pDesc->bEnabled || dwSlot >= pDesc->dwNumSlots) return;
  EC_T_TSC_TIME& t = pDesc->aSlots[dwSlot];
  if (t.startNs == 0) return;
  const EC_T_UINT64 d = OsQueryNsecCount() - t.startNs;
  t.lastNs = d;
  t.minNs = std::min(t.minNs, d);
  t.maxNs = std::max(t.maxNs, d);
  t.sumNs += d;
  ++t.count;
}

EC_T_VOID ecatPerfMeasReset(EC_T_TSC_MEAS_DESC* pDesc, EC_T_DWORD dwSlot) {
  if (pDesc == nullptr) return;
  for (EC_T_DWORD i = 0; i < pDesc->dwNumSlots; ++i) {
    if (dwSlot != EC_PERF_ALL_SLOTS && dwSlot != i) continue;
    pDesc->aSlots[i] = EC_T_TSC_TIME{0, 0, std::numeric_limits<EC_T_UINT64>::max(), 0, 0, 0};
  }
}

EC_T_VOID ecatPerfMeasShow(const EC_T_TSC_MEAS_DESC* pDesc, EC_T_DWORD dwSlot, const EC_T_CHAR* const* aszNames,
                           CAtEmLogging* poLog) {
  if (pDesc == nullptr) return;
  for (EC_T_DWORD i = 0; i < pDesc->dwNumSlots; ++i) {
    if (dwSlot != EC_PERF_ALL_SLOTS && dwSlot != i) continue;
    const EC_T_TSC_TIME& t = pDesc->aSlots[i];
    const char* name = aszNames ? aszNames[i] : "";
    const double minUs = t.count ? t.minNs / 1000.0 : 0.0;
    const double avgUs = t.count ? (t.sumNs / 1000.0) / static_cast<double>(t.count) : 0.0;
    const double maxUs = t.maxNs / 1000.0;
    if (poLog) {
      poLog->LogMsg("PerfMsmt '%s' (min/avg/max) [usec]: %8.1f / %8.1f / %8.1f (%llu)", name, minUs, avgUs, maxUs,
                    static_cast<unsigned long long>(t.count));
    } else {
      OsDbgMsg("PerfMsmt '%s' (min/avg/max) [usec]: %8.1f / %8.1f / %8.1f (%llu)\n", name, minUs, avgUs, maxUs,
               static_cast<unsigned long long>(t.count));
    }
  }
}

EC_T_VOID ecatPerfMeasDeinit(EC_T_TSC_MEAS_DESC* pDesc) {
  if (pDesc) std::memset(pDesc, 0, sizeof *pDesc);
}

// ---------------------------------------------------------------- notification handler
CEmNotification::CEmNotification(EC_T_DWORD dwMasterInstance, CAtEmLogging* poLog)
    : m_instance(dwMasterInstance), m_log(poLog) {}

EC_T_DWORD CEmNotification::ifNotify(EC_T_DWORD dwCode, EC_T_NOTIFYPARMS* pParms) {
  if (pParms == nullptr) return EC_E_INVALIDPARM;
  switch (dwCode) {
    case EC_NOTIFY_STATECHANGED:
      if (pParms->pbyInBuf != nullptr && pParms->dwInBufSize >= sizeof(EC_T_STATECHANGE) && m_verbose >= 1 && m_log) {
        EC_T_STATECHANGE c;
        std::memcpy(&c, pParms->pbyInBuf, sizeof c);
        m_log->LogMsg("Master state changed from <%s> to <%s>", ecatStateToStr(c.oldState), ecatStateToStr(c.newState));
      }
      return EC_E_NOERROR;
    case EC_NOTIFY_SLAVE_PRESENCE:
      if (pParms->pbyInBuf != nullptr && pParms->dwInBufSize >= sizeof(EC_T_SLAVE_PRESENCE_DESC) && m_log) {
        EC_T_SLAVE_PRESENCE_DESC d;
        std::memcpy(&d, pParms->pbyInBuf, sizeof d);
        if (d.bPresent) m_log->LogMsg("Slave %d present", d.wStationAddress);
        else m_log->LogError("Slave %d absent", d.wStationAddress);
      }
      return EC_E_NOERROR;
    default:
      return EC_E_NOERROR;
  }
}

EC_T_VOID CEmNotification::ProcessNotificationJobs() {}

// ---------------------------------------------------------------- slave helpers
EC_T_VOID PrintSlaveInfos(EC_T_DWORD dwInstanceId, CAtEmLogging* poLog) {
  const EC_T_DWORD n = emGetNumConnectedSlaves(dwInstanceId);
  for (EC_T_DWORD pos = 0; pos < n; ++pos) {
    EC_T_BUS_SLAVE_INFO bus{};
    if (emGetBusSlaveInfo(dwInstanceId, EC_FALSE, static_cast<EC_T_WORD>(pos), &bus) != EC_E_NOERROR) continue;
    EC_T_CFG_SLAVE_INFO cfg{};
    const bool haveCfg = ecatGetCfgSlaveInfo(EC_TRUE, bus.wStationAddress, &cfg) == EC_E_NOERROR;
    const char* fmt = "Slave %u: station %u, vendor 0x%08X, product 0x%08X, %s";
    if (poLog) {
      poLog->LogMsg(fmt, bus.dwSlaveId, bus.wStationAddress, bus.dwVendorId, bus.dwProductCode,
                    haveCfg ? cfg.abyDeviceName : "(not configured)");
    } else {
      OsDbgMsg("Slave %u: station %u, vendor 0x%08X, product 0x%08X, %s\n", bus.dwSlaveId, bus.wStationAddress,
               bus.dwVendorId, bus.dwProductCode, haveCfg ? cfg.abyDeviceName : "(not configured)");
    }
  }
}

EC_T_BOOL FindSlaveGetFixedAddr(EC_T_DWORD dwInstanceId, CAtEmLogging* poLog, EC_T_DWORD wSlaveIndex,
                                EC_T_DWORD dwVendorId, EC_T_DWORD dwProductCode, EC_T_WORD* pwPhysAddr) {
  if (pwPhysAddr == nullptr) return EC_FALSE;
  const EC_T_DWORD n = emGetNumConnectedSlaves(dwInstanceId);
  EC_T_DWORD found = 0;
  for (EC_T_DWORD pos = 0; pos < n; ++pos) {
    EC_T_BUS_SLAVE_INFO bus{};
    const EC_T_DWORD r = emGetBusSlaveInfo(dwInstanceId, EC_FALSE, static_cast<EC_T_WORD>(pos), &bus);
    if (r != EC_E_NOERROR) {
      if (poLog) poLog->LogError("FindSlaveGetFixedAddr: emGetBusSlaveInfo(%u): %s", pos, ecatGetText(r));
      continue;
    }
    if (bus.dwVendorId != dwVendorId || bus.dwProductCode != dwProductCode) continue;
    if (found == wSlaveIndex) {
      *pwPhysAddr = bus.wStationAddress;
      return EC_TRUE;
    }
    ++found;
  }
  return EC_FALSE;
}
