#pragma once
// A timer whose tick calls one member function of its owner; the pages
// poll the engine and their workers this way on the UI thread. It serves
// only the window, so it sleeps while the window is hidden.
#include "framework/ui/WindowTimer.h"

template <class Owner, void (Owner::*Tick)()>
class CMemberTimer : public CWindowTimer {
 public:
  explicit CMemberTimer(Owner* pOwner) : m_pOwner(pOwner) {}
  void Notify() override { (m_pOwner->*Tick)(); }

 private:
  Owner* m_pOwner;
};
