#pragma once
// A wxTimer whose tick calls one member function of its owner; the pages
// poll the engine and their workers this way on the UI thread.
#include <wx/timer.h>

template <class Owner, void (Owner::*Tick)()>
class CMemberTimer : public wxTimer {
 public:
  explicit CMemberTimer(Owner* pOwner) : m_pOwner(pOwner) {}
  void Notify() override { (m_pOwner->*Tick)(); }

 private:
  Owner* m_pOwner;
};
