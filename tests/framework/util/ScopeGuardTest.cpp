#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "framework/util/ScopeGuard.h"

static_assert(std::has_virtual_destructor_v<CScopeGuard>);
static_assert(!std::is_copy_constructible_v<CScopeGuard> && !std::is_copy_assignable_v<CScopeGuard>);

TEST(ScopeGuard, EntersAtOnceAndLeavesAtScopeEnd) {
  std::string log;
  {
    CScopeGuard guard([&] { log += "enter;"; }, [&] { log += "exit;"; });
    log += "body;";
  }
  EXPECT_EQ(log, "enter;body;exit;");
}

TEST(ScopeGuard, LeavesWhenAnExceptionPassesThrough) {
  std::mutex m;
  int exits = 0;
  try {
    CScopeGuard guard([&] { m.lock(); },
                      [&] {
                        m.unlock();
                        ++exits;
                      });
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(m.try_lock());  // the lock was given back
  m.unlock();
}

TEST(ScopeGuard, EmptyEnterThrowsAndNoExitRuns) {
  int exits = 0;
  EXPECT_THROW(CScopeGuard(std::function<void()>(), [&] { ++exits; }), std::bad_function_call);
  EXPECT_EQ(exits, 0);
  int enters = 0;
  {
    CScopeGuard guard([&] { ++enters; }, std::function<void()>());
  }  // no exit step: nothing to call
  EXPECT_EQ(enters, 1);
}
