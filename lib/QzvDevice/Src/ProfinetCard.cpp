/*
 * Plays a PROFINET card in memory: calls succeed or fail by the switches and state held in m_bus,
 * and data moves between the caller and byte buffers there. Each method holds the bus lock for its
 * whole run, so another thread that takes the same lock can change switches and buffers. Setup and
 * teardown calls are logged by name even when they fail, while reads and writes are only counted.
 * The order is init, driver, channel, I/O, then the closing calls in reverse.
 */
#include "ProfinetCard.h"

#include <cstring>

namespace qzv {

std::int32_t ProfinetCardMemory::cifXInitDriver(const ProfinetDriverInit& init) {
  std::lock_guard<std::mutex> g(m_bus->lock);
  m_bus->calls.emplace_back("cifXInitDriver");
  m_bus->lastInit = init;
  if (m_bus->failInit) return k_ioError;
  m_bus->initialised = true;
  return 0;
}

// The address of m_driver serves as the handle, so one from another instance is refused later. On
// failure *driver is left as it was.
std::int32_t ProfinetCardMemory::xDriverOpen(ProfinetHandle* driver) {
  std::lock_guard<std::mutex> g(m_bus->lock);
  m_bus->calls.emplace_back("xDriverOpen");
  if (m_bus->failDriverOpen || !m_bus->initialised || driver == nullptr) return k_ioError;
  m_bus->driverOpen = true;
  *driver = &m_driver;
  return 0;
}

std::int32_t ProfinetCardMemory::xDriverClose(ProfinetHandle driver) {
  std::lock_guard<std::mutex> g(m_bus->lock);
  m_bus->calls.emplace_back("xDriverClose");
  if (driver != &m_driver || !m_bus->driverOpen) return k_ioError;
  m_bus->driverOpen = false;
  return 0;
}

std::int32_t ProfinetCardMemory::xChannelOpen(ProfinetHandle driver, const char* board, std::uint32_t channel,
                                              ProfinetHandle* channelHandle) {
  std::lock_guard<std::mutex> g(m_bus->lock);
  m_bus->calls.emplace_back("xChannelOpen");
  m_bus->board = board != nullptr ? board : "";
  m_bus->channel = channel;
  if (m_bus->failChannelOpen || driver != &m_driver || channelHandle == nullptr) return k_ioError;
  m_bus->channelOpen = true;
  *channelHandle = &m_channel;
  return 0;
}

std::int32_t ProfinetCardMemory::xChannelClose(ProfinetHandle channel) {
  std::lock_guard<std::mutex> g(m_bus->lock);
  m_bus->calls.emplace_back("xChannelClose");
  if (channel != &m_channel || !m_bus->channelOpen) return k_ioError;
  m_bus->channelOpen = false;
  return 0;
}

// The end of the range is checked against the input buffer: with 100 bytes there, offset 90 and
// length 10 pass while length 11 fails. A failed read still counts and leaves data untouched.
std::int32_t ProfinetCardMemory::xChannelIORead(ProfinetHandle channel, std::uint32_t area, std::uint32_t offset,
                                                std::uint32_t length, void* data, std::uint32_t /*timeoutMs*/) {
  std::lock_guard<std::mutex> g(m_bus->lock);
  ++m_bus->reads;
  if (m_bus->failReads || channel != &m_channel || !m_bus->channelOpen || area != 0 || data == nullptr ||
      offset + length > m_bus->input.size()) {
    return k_ioError;
  }
  std::memcpy(data, m_bus->input.data() + offset, length);
  return 0;
}

// Only the complete output image is accepted, from offset 0 with k_outputSize bytes; a refused
// write keeps the previous image.
std::int32_t ProfinetCardMemory::xChannelIOWrite(ProfinetHandle channel, std::uint32_t area, std::uint32_t offset,
                                                 std::uint32_t length, const void* data, std::uint32_t /*timeoutMs*/) {
  std::lock_guard<std::mutex> g(m_bus->lock);
  ++m_bus->writes;
  if (m_bus->failWrites || channel != &m_channel || !m_bus->channelOpen || area != 0 || data == nullptr ||
      offset != 0 || length != k_outputSize) {
    return k_ioError;
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  m_bus->output.assign(p, p + length);
  return 0;
}

std::int32_t ProfinetCardMemory::cifXDeinitDriver() {
  std::lock_guard<std::mutex> g(m_bus->lock);
  m_bus->calls.emplace_back("cifXDeinitDriver");
  if (!m_bus->initialised) return k_ioError;
  m_bus->initialised = false;
  return 0;
}

}  // namespace qzv
