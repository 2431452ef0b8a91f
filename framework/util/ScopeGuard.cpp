#include "framework/util/ScopeGuard.h"

#include <utility>

CScopeGuard::CScopeGuard(const std::function<void()>& enter, std::function<void()> exit) {
  enter();
  m_exit = std::move(exit);  // no allocation: the copy was made before enter ran
}

CScopeGuard::~CScopeGuard() {
  if (m_exit) m_exit();
}
