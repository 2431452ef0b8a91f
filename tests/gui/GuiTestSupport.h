#pragma once
// Support for tests of real windows on the private X server that
// tests/support/run-on-xvfb starts: the toolkit is started once per test
// program, a failed toolkit assertion fails the test instead of opening a
// dialog, a CRITICAL of the toolkit's own checks fails the test too, and
// screenshots land in <build>/screenshots/NAME.png.
#include <chrono>
#include <functional>
#include <string>

namespace kvgui {

// Runs the toolkit's pending events and idle handlers for at least this long,
// then what came due by then: the events of every request the X server was
// sent until then (simulated input too) and the timers due by the end.
void Pump(std::chrono::milliseconds duration = std::chrono::milliseconds(100));
// How long a wait for a state goes on before the test is taken to hang. It
// only ends a hung test: a loaded machine may take many times longer than an
// idle one, and a wait ends as soon as its state is reached.
inline constexpr std::chrono::milliseconds kHungWait{std::chrono::seconds(60)};
// Runs events until the predicate holds or the time is up; the predicate's last value.
template <class Pred>
bool PumpUntil(Pred pred, std::chrono::milliseconds timeout = kHungWait) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    Pump(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs fn from the toolkit's loop after ms, also while a modal loop waits.
void RunLater(int ms, std::function<void()> fn);

// A screenshot of the whole screen as <build>/screenshots/<name>.png (the DPI
// the program runs at is added to the name); its path, empty on failure.
std::string TakeScreenshot(const std::string& name);

// The DPI the test program runs at (KELVARO_DPI of the X server wrapper).
unsigned TestDpi();

// Toolkit assertions seen so far (each one has also failed its test).
int AssertionCount();
// CRITICAL messages of GLib, GDK and GTK seen so far (each one has also
// failed its test).
int CriticalCount();

}  // namespace kvgui
