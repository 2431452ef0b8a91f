// The floor of the start-up and idle benchmarks: the least a wxWidgets
// program on GTK does to put a window on the screen. One frame of the main
// window's size with one label, filled with the header bar's colour so that
// the same probe sees it as it sees Kelvaro's header. It ends on SIGTERM, or
// by itself a while after it was shown, so a lost probe leaves nothing behind.
//
//   floor_window [--size WIDTHxHEIGHT] [--timeout SECONDS]
#include <wx/wx.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The header bar's background.
const wxColour kHeaderColour(0xF6, 0xF8, 0xFC);

struct Settings {
  int width = 1100;
  int height = 720;
  int timeoutSeconds = 120;
};

bool ParseArgs(int argc, char** argv, Settings& s) {
  for (int k = 1; k < argc; ++k) {
    const char* a = argv[k];
    if (std::strcmp(a, "--size") == 0 && k + 1 < argc) {
      if (std::sscanf(argv[++k], "%dx%d", &s.width, &s.height) != 2 || s.width <= 0 || s.height <= 0) return false;
    } else if (std::strcmp(a, "--timeout") == 0 && k + 1 < argc) {
      s.timeoutSeconds = std::atoi(argv[++k]);
      if (s.timeoutSeconds <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

class FloorApp : public wxApp {
 public:
  bool OnInit() override {
    if (!ParseArgs(argc, argv, settings_)) {
      std::fprintf(stderr, "usage: floor_window [--size WIDTHxHEIGHT] [--timeout SECONDS]\n");
      return false;
    }
    // wx runs the handler from its event loop, not inside the signal, so
    // closing the frame there is safe.
    SetSignalHandler(SIGTERM, [](int) {
      if (wxTheApp) wxTheApp->ExitMainLoop();
    });
    frame_ = new wxFrame(nullptr, wxID_ANY, "Kelvaro", wxPoint(0, 0), wxSize(settings_.width, settings_.height));
    frame_->SetBackgroundColour(kHeaderColour);
    auto* label = new wxStaticText(frame_, wxID_ANY, "Kelvaro", wxPoint(16, 14));
    label->SetBackgroundColour(kHeaderColour);
    frame_->Show();
    // One shot: a periodic timer would show up in the idle figures.
    timeout_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { frame_->Close(true); });
    timeout_.StartOnce(settings_.timeoutSeconds * 1000);
    return true;
  }

  int OnExit() override {
    timeout_.Stop();
    return wxApp::OnExit();
  }

 private:
  Settings settings_;
  wxFrame* frame_ = nullptr;
  wxTimer timeout_;
};

}  // namespace

wxIMPLEMENT_APP(FloorApp);
