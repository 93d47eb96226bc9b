#include "QzvNetns.h"
#include "QzvNetnsEnter.h"

#include <cstdio>

namespace qzv::test {
namespace {

bool g_inside = false;
std::string g_failure = "not attempted";

class NetnsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    std::string why;
    g_inside = EnterPrivateNetns(&why);
    g_failure = g_inside ? "" : why;
    if (!g_inside) std::fprintf(stderr, "[ netns   ] no private network namespace: %s; DDS tests are skipped\n", why.c_str());
  }
};

// Registered during static initialisation, so it runs before the first test.
const auto* s_env = ::testing::AddGlobalTestEnvironment(new NetnsEnvironment);

}  // namespace

bool InPrivateNetns() { return g_inside; }
std::string NetnsFailure() { return g_failure; }

}  // namespace qzv::test
