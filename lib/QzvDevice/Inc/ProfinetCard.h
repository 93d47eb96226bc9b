#pragma once
// The PROFINET card toolkit as this system uses it: eight calls behind a small
// interface, so the device runs on whatever stands behind it. Two backends come
// with the library: ProfinetCardNone for a machine without the card (the driver
// cannot be initialised) and ProfinetCardMemory, which serves command images
// written into it and keeps the state images the device sends.
// Every call returns 0 on success and a toolkit error code otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qzv {

// A card described by hand rather than found by the driver's scan.
struct ProfinetUserCard {
  std::uint32_t physicalAddress = 0;
  std::uint32_t dpmSize = 0;
  std::uint32_t interrupt = 0;
  std::uint32_t type = 0;
};

// The driver's start parameters.
struct ProfinetDriverInit {
  std::uint32_t initOptions = 0;
  std::uint32_t singleDirectory = 0;
  std::uint32_t traceLevel = 0;
  std::uint32_t pollInterval = 0;
  std::string baseDirectory;
  std::uint32_t pollPriority = 0;
  std::uint32_t userCardCount = 0;
  ProfinetUserCard userCard;  // passed, counted only through userCardCount
};

using ProfinetHandle = void*;

class ProfinetCardApi {
public:
  virtual ~ProfinetCardApi() = default;
  virtual std::int32_t cifXInitDriver(const ProfinetDriverInit& init) = 0;
  virtual std::int32_t xDriverOpen(ProfinetHandle* driver) = 0;
  virtual std::int32_t xDriverClose(ProfinetHandle driver) = 0;
  virtual std::int32_t xChannelOpen(ProfinetHandle driver, const char* board, std::uint32_t channel,
                                    ProfinetHandle* channelHandle) = 0;
  virtual std::int32_t xChannelClose(ProfinetHandle channel) = 0;
  virtual std::int32_t xChannelIORead(ProfinetHandle channel, std::uint32_t area, std::uint32_t offset,
                                      std::uint32_t length, void* data, std::uint32_t timeoutMs) = 0;
  virtual std::int32_t xChannelIOWrite(ProfinetHandle channel, std::uint32_t area, std::uint32_t offset,
                                       std::uint32_t length, const void* data, std::uint32_t timeoutMs) = 0;
  virtual std::int32_t cifXDeinitDriver() = 0;
};

// Makes the card a device uses; called on the device's worker.
using ProfinetCardMaker = std::function<std::unique_ptr<ProfinetCardApi>()>;

// No card on this machine: the driver fails to start and nothing else works.
class ProfinetCardNone : public ProfinetCardApi {
public:
  static constexpr std::int32_t k_noCard = static_cast<std::int32_t>(0x800A0001u);
  std::int32_t cifXInitDriver(const ProfinetDriverInit&) override { return k_noCard; }
  std::int32_t xDriverOpen(ProfinetHandle*) override { return k_noCard; }
  std::int32_t xDriverClose(ProfinetHandle) override { return k_noCard; }
  std::int32_t xChannelOpen(ProfinetHandle, const char*, std::uint32_t, ProfinetHandle*) override { return k_noCard; }
  std::int32_t xChannelClose(ProfinetHandle) override { return k_noCard; }
  std::int32_t xChannelIORead(ProfinetHandle, std::uint32_t, std::uint32_t, std::uint32_t, void*,
                              std::uint32_t) override {
    return k_noCard;
  }
  std::int32_t xChannelIOWrite(ProfinetHandle, std::uint32_t, std::uint32_t, std::uint32_t, const void*,
                               std::uint32_t) override {
    return k_noCard;
  }
  std::int32_t cifXDeinitDriver() override { return k_noCard; }
};

// A card in memory. Shared state lives in a Bus that the test (the PLC side)
// keeps and every card made from it uses; all access is under the bus's lock.
class ProfinetCardMemory : public ProfinetCardApi {
public:
  static constexpr std::int32_t k_ioError = static_cast<std::int32_t>(0x800C0010u);
  static constexpr std::size_t k_inputSize = 76;
  static constexpr std::size_t k_outputSize = 308;

  struct Bus {
    std::mutex lock;
    std::vector<std::uint8_t> input = std::vector<std::uint8_t>(k_inputSize, 0);  // PLC to device, wire order
    std::vector<std::uint8_t> output;  // the last image the device wrote
    int reads = 0, writes = 0;
    bool failReads = false, failWrites = false;
    bool failInit = false, failDriverOpen = false, failChannelOpen = false;
    ProfinetDriverInit lastInit;
    std::string board;
    std::uint32_t channel = 99;
    std::vector<std::string> calls;  // call names in order
    bool driverOpen = false, channelOpen = false, initialised = false;
  };

  explicit ProfinetCardMemory(std::shared_ptr<Bus> bus) : m_bus(std::move(bus)) {}
  static ProfinetCardMaker maker(const std::shared_ptr<Bus>& bus) {
    return [bus] { return std::unique_ptr<ProfinetCardApi>(new ProfinetCardMemory(bus)); };
  }

  std::int32_t cifXInitDriver(const ProfinetDriverInit& init) override;
  std::int32_t xDriverOpen(ProfinetHandle* driver) override;
  std::int32_t xDriverClose(ProfinetHandle driver) override;
  std::int32_t xChannelOpen(ProfinetHandle driver, const char* board, std::uint32_t channel,
                            ProfinetHandle* channelHandle) override;
  std::int32_t xChannelClose(ProfinetHandle channel) override;
  std::int32_t xChannelIORead(ProfinetHandle channel, std::uint32_t area, std::uint32_t offset, std::uint32_t length,
                              void* data, std::uint32_t timeoutMs) override;
  std::int32_t xChannelIOWrite(ProfinetHandle channel, std::uint32_t area, std::uint32_t offset,
                               std::uint32_t length, const void* data, std::uint32_t timeoutMs) override;
  std::int32_t cifXDeinitDriver() override;

private:
  std::shared_ptr<Bus> m_bus;
  int m_driver = 0;
  int m_channel = 0;
};

}  // namespace qzv
