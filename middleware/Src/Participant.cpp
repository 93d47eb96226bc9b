#include "zarnik/middleware/Participant.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <fastrtps/Domain.h>
#include <fastrtps/attributes/ParticipantAttributes.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>
#include <spdlog/spdlog.h>

namespace zarnik::middleware {

namespace {
std::mutex g_settingsMutex;
std::vector<std::string> g_allowList{"127.0.0.1"};
std::atomic<uint64_t> g_epoch{0};
// Off unless QZV_DDS_SHARED_MEMORY=1: every write over the library's shared-memory
// transport allocates on the writing thread, which a 1 ms cycle must not.
bool SharedMemoryFromEnvironment() {
  const char* v = std::getenv("QZV_DDS_SHARED_MEMORY");
  return v != nullptr && std::string(v) == "1";
}
std::atomic<bool> g_sharedMemory{SharedMemoryFromEnvironment()};

struct ParticipantDeleter {
  uint64_t epoch = 0;
  std::shared_ptr<std::vector<std::shared_ptr<eprosima::fastdds::dds::TopicDataType>>> types =
      std::make_shared<std::vector<std::shared_ptr<eprosima::fastdds::dds::TopicDataType>>>();
  void operator()(eprosima::fastrtps::Participant* p) const {
    // After Domain::stopAll the pointer is gone; never hand it back to the library.
    if (p != nullptr && epoch == g_epoch.load()) eprosima::fastrtps::Domain::removeParticipant(p);
    // The registered types are released with this deleter, after the participant.
  }
};

bool IsIPv4(const std::string& s) {
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}
}  // namespace

bool SetInterfaceAllowList(const std::vector<std::string>& addresses) {
  for (const auto& a : addresses) {
    if (!IsIPv4(a)) {
      spdlog::error("DDS interface allow-list: '{}' is not an IPv4 address. Keeping the previous list.", a);
      return false;
    }
  }
  std::lock_guard<std::mutex> lk(g_settingsMutex);
  g_allowList = addresses;
  return true;
}

std::vector<std::string> InterfaceAllowList() {
  std::lock_guard<std::mutex> lk(g_settingsMutex);
  return g_allowList;
}

void SetSharedMemoryTransport(bool enabled) { g_sharedMemory.store(enabled); }
bool SharedMemoryTransport() { return g_sharedMemory.load(); }

namespace detail {

ParticipantHandle CreateParticipant(const std::string& name) {
  using namespace eprosima::fastrtps;
  // Samples between participants of one process go through the transport, not the
  // library's in-process shortcut: with the shortcut, removing one participant's
  // endpoints while another participant of the process goes away races inside the
  // library (a writer reaches a reader already deleted) and crashes the process.
  static std::once_flag s_libraryOnce;
  std::call_once(s_libraryOnce, [] {
    LibrarySettingsAttributes lib = xmlparser::XMLProfileManager::library_settings();
    lib.intraprocess_delivery = INTRAPROCESS_OFF;
    xmlparser::XMLProfileManager::library_settings(lib);
  });
  ParticipantAttributes attr;
  Domain::getDefaultParticipantAttributes(attr);
  attr.rtps.builtin.discovery_config.discoveryProtocol = rtps::DiscoveryProtocol_t::SIMPLE;
  attr.rtps.builtin.discovery_config.use_SIMPLE_EndpointDiscoveryProtocol = true;
  attr.rtps.builtin.discovery_config.m_simpleEDP.use_PublicationReaderANDSubscriptionWriter = true;
  attr.rtps.builtin.discovery_config.m_simpleEDP.use_PublicationWriterANDSubscriptionReader = true;
  attr.domainId = 0;
  attr.rtps.builtin.discovery_config.leaseDuration = c_TimeInfinite;
  attr.rtps.setName(name.substr(0, 255).c_str());
  const auto allow = InterfaceAllowList();
  if (!allow.empty()) {
    attr.rtps.useBuiltinTransports = false;
    // Shared memory first: towards a participant on this machine the library then
    // keeps only its shared-memory locators; UDP stays for everything else.
    if (g_sharedMemory.load()) attr.rtps.userTransports.push_back(std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>());
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList = allow;
    attr.rtps.userTransports.push_back(udp);
  }
  spdlog::info("Creating participant {}", name);
  ParticipantDeleter deleter;
  deleter.epoch = g_epoch.load();
  Participant* p = Domain::createParticipant(attr, nullptr);
  if (p == nullptr) spdlog::warn("Could not create participant");
  return ParticipantHandle(p, deleter);
}

void KeepTypeAlive(const ParticipantHandle& handle, std::shared_ptr<eprosima::fastdds::dds::TopicDataType> type) {
  if (auto* d = std::get_deleter<ParticipantDeleter>(handle)) {
    d->types->push_back(std::move(type));
  } else {
    // A handle made elsewhere: keep the type for the life of the process rather
    // than let the participant refer to a freed type.
    static std::mutex m;
    static std::vector<std::shared_ptr<eprosima::fastdds::dds::TopicDataType>> forever;
    std::lock_guard<std::mutex> lk(m);
    forever.push_back(std::move(type));
  }
}

void RemoveAllParticipants() {
  eprosima::fastrtps::Domain::stopAll();
  ++g_epoch;
}

uint64_t DomainEpoch() { return g_epoch.load(); }

eprosima::fastrtps::Participant* LiveParticipant(const ParticipantHandle& handle) {
  if (!handle) return nullptr;
  const auto* d = std::get_deleter<ParticipantDeleter>(handle);
  if (d != nullptr && d->epoch != g_epoch.load()) return nullptr;
  return handle.get();
}

}  // namespace detail
}  // namespace zarnik::middleware
