#pragma once
// Private network namespace for tests that start DDS participants (or any peer
// that uses multicast): nothing they send can leave the machine, and test
// processes running in parallel never discover each other.
//
// How to use it:
//  * Link the CMake target QzvNetns into the test binary (for example
//    `qzv_add_tests(MyLib dir DEPS MyLib QzvNetns)` or TEST_DEPS QzvNetns). Before
//    the first test runs, the process moves into a fresh network namespace whose
//    only interface is loopback, up, with multicast on and 224.0.0.0/4 routed to
//    it, and a private, empty /dev/shm (for the DDS shared-memory transport).
//    Threads and child processes started afterwards (DDS threads, programs
//    started by end-to-end tests) live in it too.
//  * Begin every test that needs the namespace with QZV_REQUIRE_NETNS(); where the
//    namespace could not be made (no root, no user namespaces) the test is skipped
//    with the reason, and never runs on the real network.
//  * For shell-level runs of a whole program use testsupport/netns/netns-run.sh.
#include <string>

#include <gtest/gtest.h>

namespace qzv::test {

// True when this process runs in the private namespace made at start-up.
bool InPrivateNetns();
// Why the namespace could not be made (empty when it could).
std::string NetnsFailure();

}  // namespace qzv::test

#define QZV_REQUIRE_NETNS()                                                                              \
  do {                                                                                                   \
    if (!::qzv::test::InPrivateNetns())                                                                  \
      GTEST_SKIP() << "skipped: needs a private network namespace (" << ::qzv::test::NetnsFailure() << ")"; \
  } while (0)
