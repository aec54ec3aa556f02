// The process-wide memory barrier: refused before the registration, made
// after it. Skipped where the system has no such barrier.
#include "platform/process_barrier.h"
#include "support/test_support.h"

namespace {

TEST(ProcessBarrier, NeedsTheRegistrationFirst) {
  EXPECT_FALSE(platform_process_barrier()) << "not registered yet";
  if (!platform_process_barrier_register()) GTEST_SKIP() << "this system has no process-wide barrier";
  EXPECT_TRUE(platform_process_barrier());
  EXPECT_TRUE(platform_process_barrier());
}

}  // namespace
