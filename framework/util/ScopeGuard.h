#pragma once
// Brackets a block with a pair of steps (lock and unlock, say): the enter step
// runs when the guard is made, the exit step when it goes out of scope, also
// when an exception passes through the block.
#include <functional>

class CScopeGuard {
 public:
  // Runs enter at once; an empty enter throws std::bad_function_call and no
  // guard exists. The exit step is stored without allocating after enter has
  // run, so a guard that was entered is always left.
  CScopeGuard(const std::function<void()>& enter, std::function<void()> exit);
  virtual ~CScopeGuard();

  CScopeGuard(const CScopeGuard&) = delete;
  CScopeGuard& operator=(const CScopeGuard&) = delete;

 private:
  std::function<void()> m_exit;
};
