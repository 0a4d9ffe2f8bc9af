#include <gtest/gtest.h>

#include "kit/server.h"
#include "kit/test_client.h"

namespace tarnel::standin {
namespace {
TEST(StandinServer, Placeholder) {}
}  // namespace
}  // namespace tarnel::standin
