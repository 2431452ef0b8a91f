#pragma once
// The program's test probe: a look at its windows from outside, for the
// end-to-end tests that drive the real program through the X server. Only
// when the environment variable KELVARO_TEST_PROBE names a folder: there the
// probe answers each request file with a description of every window of the
// program (kind, label, value, place on the screen, state) and of what the
// owner-drawn windows paint, plus the texts of the message boxes shown so
// far. It only reads; the tests act with real keys and clicks.
//
// A request is a file `request` holding a number N; the answer is written to
// `dump.tmp` and renamed to `dump-N`. Each line of the answer is one record
// of tab-separated fields (backslash, tab and line breaks escaped as \\, \t
// and \n):
//   W depth class id name shown enabled x y width height label value
// (id is the design id of the control, as in the resources)
//   I kind index flags x y width height text value      (a part of the last W)
//   M caption text                                        (a message box)
//   T shown tooltip warning                               (the tray icon, once made)
#include <memory>
#include <string>

class CTestProbe {
 public:
  explicit CTestProbe(std::string folder);
  ~CTestProbe();
  CTestProbe(const CTestProbe&) = delete;
  CTestProbe& operator=(const CTestProbe&) = delete;

  // The whole answer as it would be written now.
  std::string Describe() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// Starts the probe when the environment asks for it; null otherwise.
std::unique_ptr<CTestProbe> StartTestProbeFromEnvironment();
