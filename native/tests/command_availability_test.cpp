#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue/command_catalogue.hpp"
#include "commands/registry.hpp"
#include "app/dispatch.hpp"

using namespace corvana;

// Commands routed and decoded whose bodies are not built yet. Each body that
// lands removes its name here; the list only shrinks.
TEST(CommandAvailability, OnlyTheseCommandsAreNotBuiltYet) {
  Dispatcher d(catalogue::command_table(), commands::command_bodies(), nullptr, nullptr, nullptr);
  auto unavailable = d.unavailable();
  std::sort(unavailable.begin(), unavailable.end());
  const std::vector<std::string> expected = {
  };
  EXPECT_EQ(unavailable, expected);
}
