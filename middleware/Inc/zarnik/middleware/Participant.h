#pragma once
// DDS participants shared by the publisher and subscriber wrappers.
//
// A participant is held through a shared handle; the last holder removes it
// from the DDS domain. Payload types registered on a participant are kept alive
// by the handle until the participant is gone, whoever registered them.
//
// Transports: with an interface allow-list (the default), participants talk over
// UDPv4 only on the listed interfaces (default "127.0.0.1": both programs run on
// one controller, so nothing leaves the machine). An empty list gives the DDS
// library's own defaults (every interface, plus its shared-memory transport).
//
// Shared memory: SetSharedMemoryTransport(true), or QZV_DDS_SHARED_MEMORY=1 in the
// environment of both programs, adds the library's shared-memory transport (first,
// so towards a participant on this machine the library keeps only its
// shared-memory locators; UDP stays for anything else). It is off by default: with
// this library (Fast-DDS 2.9) every write over shared memory allocates on the
// writing thread (about three heap blocks), which the bus cycle and the control
// cycle must not; loopback UDP writes allocate nothing.
//
// Locators: every arm topic's reader listens on locators of its own, one loopback
// UDP port (and, with shared memory, one shared-memory port) per topic reader,
// picked by the DDS library (unique network flows, ports below its well-known
// range), so a participant receives only the topics it reads and each topic has
// its own receiving thread. Shared-memory segments and ports live in /dev/shm
// (tests and run-arm.sh give every run a private one).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastrtps/participant/Participant.h>

namespace zarnik::middleware {

using ParticipantHandle = std::shared_ptr<eprosima::fastrtps::Participant>;

// Sets the interface allow-list of participants created from now on. Every entry
// must be an IPv4 address in dotted form; otherwise nothing changes and false is
// returned (with an error logged).
bool SetInterfaceAllowList(const std::vector<std::string>& addresses);
std::vector<std::string> InterfaceAllowList();
// Whether participants created from now on (with an allow-list) use the
// shared-memory transport beside UDPv4 (default: QZV_DDS_SHARED_MEMORY=1, else off).
void SetSharedMemoryTransport(bool enabled);
bool SharedMemoryTransport();

namespace detail {
// Creates a participant (simple discovery, domain 0, infinite lease) with the
// given name; logs "Creating participant {}" and, on failure, "Could not create
// participant" (the handle then holds no participant).
ParticipantHandle CreateParticipant(const std::string& name);
// Keeps `type` alive as long as the participant of `handle` exists.
void KeepTypeAlive(const ParticipantHandle& handle, std::shared_ptr<eprosima::fastdds::dds::TopicDataType> type);
// Removes every participant of the process (Domain::stopAll). Handles and
// endpoints made before are then stale and are dropped without touching the
// library again.
void RemoveAllParticipants();
// Changes with every RemoveAllParticipants; endpoints remember the value they
// were created under.
uint64_t DomainEpoch();
// The participant of `handle`, or null when there is none or RemoveAllParticipants
// has removed it since (the pointer must then never reach the library again).
eprosima::fastrtps::Participant* LiveParticipant(const ParticipantHandle& handle);
}  // namespace detail

}  // namespace zarnik::middleware
