#pragma once
// The two settings of the staleness rule of a device's link (QzvDeviceLink.h),
// read from the device's configuration list (a tool's or an IO provider's):
//   "linkMissedReplies" (int): replies missed in a row that make the peer a fault;
//   "linkStaleMs" (int): age in ms of the last good reply that makes it a fault;
//   "linkStartupMs" (int): ms after start-up within which a peer that has not
//   answered yet is not a fault (for the devices that document it).
// All are optional: a missing one keeps the device's documented default.
#include <string>
#include <vector>

#include "ParamConfig.h"
#include "ParamData.h"
#include "QzvDeviceLink.h"
#include "QzvStatus.h"

namespace qzv {

inline const char* k_linkMissedRepliesName = "linkMissedReplies";
inline const char* k_linkStaleMsName = "linkStaleMs";
inline const char* k_linkStartupMsName = "linkStartupMs";

// Fills *limits from the settings, starting from `defaults`. A value that is
// not an int or is below 1 fails with a message naming the device.
inline QzvSt readLinkLimits(const std::vector<ParamConfig>& settings, const std::string& device,
                            const LinkLimits& defaults, LinkLimits* limits) {
  if (limits == nullptr) return QZV_FAULT;
  *limits = defaults;
  for (const ParamConfig& c : settings) {
    int* target = c.m_name == k_linkMissedRepliesName ? &limits->missedReplies
                  : c.m_name == k_linkStaleMsName     ? &limits->staleMs
                  : c.m_name == k_linkStartupMsName   ? &limits->startupMs
                                                      : nullptr;
    if (target == nullptr) continue;
    int v = 0;
    if (!c.m_data || c.m_data->m_type != ParamType::INT || c.m_data->getData(&v) != QZV_OK || v < 1) {
      return _QZV_ERROR(QZV_FAULT, "the setting [{:s}] of device [{:s}] must be a whole number of at least 1",
                        c.m_name, device);
    }
    *target = v;
  }
  return QZV_OK;
}

}  // namespace qzv
