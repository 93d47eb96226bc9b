/*
 * Turns named interface parameters into checked port numbers, with -1 as the one marker for
 * "unused" that the step methods test before indexing or shifting. The readers look a name up,
 * check its type, fetch the value and range-check it. An absent name is no error, whereas a wrong
 * type or a failed fetch stops the read and is returned to the calling init.
 */
#include "InterfacePorts.h"

#include <vector>

#include "ParamConfig.h"
#include "ParamData.h"

namespace qzv {

namespace {
// Returns a pointer into cfg.configParams, or null when the name is absent; with duplicate names
// the first entry wins.
const ParamConfig* findParam(const QzvExternalInterfaceParams& cfg, const char* name) {
  for (const ParamConfig& p : cfg.configParams) {
    if (p.m_name == name) return &p;
  }
  return nullptr;
}
// With limit 16, 15 stays 15, while 16 and -3 both become -1.
int inRange(std::int32_t v, int limit) { return v >= 0 && v < limit ? v : -1; }
}  // namespace

QzvSt readExtPort(const QzvExternalInterfaceParams& cfg, const char* name, int limit, int* port) {
  *port = -1;
  const ParamConfig* p = findParam(cfg, name);
  if (p == nullptr) return QZV_OK;
  if (!p->m_data || p->m_type != ParamType::INT) {
    return _QZV_ERROR(QZV_FAULT, "the port [{:s}] of the external interface is no integer", name);
  }
  std::int32_t v = -1;
  if (const QzvSt st = p->m_data->getData(&v); st != QZV_OK) return _QZV_ERROR(st);
  *port = inRange(v, limit);
  return QZV_OK;
}

QzvSt readExtFlagPorts(const QzvExternalInterfaceParams& cfg, int limit, std::array<int, 6>* out,
                       std::array<int, 6>* in) {
  for (std::size_t i = 0; i < k_extOutPorts.size(); ++i) {
    // Stops at the first failure, so later entries keep their previous content; the caller must
    // not use the arrays then.
    if (const QzvSt st = readExtPort(cfg, k_extOutPorts[i], limit, &(*out)[i]); st != QZV_OK) return st;
  }
  for (std::size_t i = 0; i < k_extInPorts.size(); ++i) {
    if (const QzvSt st = readExtPort(cfg, k_extInPorts[i], limit, &(*in)[i]); st != QZV_OK) return st;
  }
  return QZV_OK;
}

QzvSt readExtPortBits(const QzvExternalInterfaceParams& cfg, const char* name, int limit, ExtPortBits* bits) {
  bits->count = 0;
  bits->ports.fill(-1);
  const ParamConfig* p = findParam(cfg, name);
  if (p == nullptr) return QZV_OK;
  if (p->m_data && p->m_type == ParamType::INT) {
    std::int32_t v = -1;
    if (const QzvSt st = p->m_data->getData(&v); st != QZV_OK) return _QZV_ERROR(st);
    bits->ports[0] = inRange(v, limit);
    // Counts as one bit even if the port was out of range and became -1.
    bits->count = 1;
    return QZV_OK;
  }
  if (!p->m_data || p->m_type != ParamType::ARRAY_INT) {
    return _QZV_ERROR(QZV_FAULT, "the ports [{:s}] of the external interface are no integer list", name);
  }
  std::vector<int> list;
  if (const QzvSt st = p->m_data->getData(&list); st != QZV_OK) return _QZV_ERROR(st);
  // Checked before copying, because ports has room for only k_max entries.
  if (list.size() > static_cast<std::size_t>(ExtPortBits::k_max)) {
    return _QZV_ERROR(QZV_FAULT, "the ports [{:s}] of the external interface list {:d} bits, at most {:d} are taken",
                      name, list.size(), ExtPortBits::k_max);
  }
  // Out-of-range entries keep their place so that later bits do not shift: {3, 99, 5} with limit
  // 16 gives {3, -1, 5} and count 3.
  for (std::size_t i = 0; i < list.size(); ++i) bits->ports[i] = inRange(list[i], limit);
  bits->count = static_cast<int>(list.size());
  return QZV_OK;
}

}  // namespace qzv
