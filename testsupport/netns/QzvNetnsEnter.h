#pragma once
// Moves the calling process into a fresh network namespace whose only interface
// is loopback, up, with multicast on and 224.0.0.0/4 routed to it, and a
// private, empty /dev/shm (its own mount namespace) for the DDS library's
// shared-memory transport. Call it while
// the process has a single thread (before any DDS participant or other thread is
// made): later threads and child processes live in the namespace too. Tries a
// plain network namespace (root) and then a user namespace (unprivileged).
// Returns false with the reason in `why` when neither can be made.
// Test binaries use it through QzvNetns.h; benchmarks and other programs call it
// directly (target QzvNetnsEnter).
#include <string>

namespace qzv::test {
bool EnterPrivateNetns(std::string* why = nullptr);
}  // namespace qzv::test
