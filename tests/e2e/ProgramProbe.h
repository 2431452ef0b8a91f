#pragma once
// The program's own description of its windows (its test probe, started
// by KELVARO_TEST_PROBE), parsed: every window with its design id, label,
// value and place on the screen, the parts of lists, trees and owner-drawn
// windows, and the message boxes shown so far. Tests find what to click and
// read what is shown here; they act through the X server.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kve2e {

struct ProbeItem {
  std::string kind;  // "row", "column", "tree", "choice", "field", "nav", "header", "card", "card-button", ...
  int index = -1;
  std::string flags;                        // "selected,", "checked,", "visible,", "disabled,", "expanded,"
  int x = 0, y = 0, width = 0, height = 0;  // on the screen
  std::string text, value;

  bool Has(const std::string& flag) const { return flags.find(flag + ",") != std::string::npos; }
  int CenterX() const { return x + width / 2; }
  int CenterY() const { return y + height / 2; }
};

struct ProbeRect {
  int x = 0, y = 0, width = 0, height = 0;

  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  bool Holds(const ProbeRect& r) const {
    return r.x >= x && r.y >= y && r.x + r.width <= x + width && r.y + r.height <= y + height;
  }
  // The part both have; empty (no width or height) when they do not meet.
  ProbeRect Intersection(const ProbeRect& r) const;
  bool Empty() const { return width <= 0 || height <= 0; }
};

struct ProbeWindow {
  int depth = 0;
  int top = -1;     // index of its top-level window in the dump's list
  int parent = -1;  // index of the window that holds it; -1 for a top level
  std::string cls;
  unsigned id = 0;  // design id
  std::string name;
  bool shown = false, enabled = false;
  int x = 0, y = 0, width = 0, height = 0;
  std::string label, value;
  std::vector<ProbeItem> items;

  int CenterX() const { return x + width / 2; }
  int CenterY() const { return y + height / 2; }
  ProbeRect Rect() const { return {x, y, width, height}; }
};

struct ProbeMessage {
  std::string caption, text;
};

// The program's tray icon once it was made: shown in the tray or not, its
// tooltip and whether it wears the warning mark.
struct ProbeTray {
  bool shown = false;
  std::string tooltip;
  bool warning = false;
};

struct ProbeDump {
  std::vector<ProbeWindow> windows;
  std::vector<ProbeMessage> messages;
  std::optional<ProbeTray> tray;

  // The first shown window that passes; null when none does.
  const ProbeWindow* Find(const std::function<bool(const ProbeWindow&)>& pred) const;
  // The shown control with that design id (the newest top level first, so a
  // dialog's control wins over the main window's).
  const ProbeWindow* Control(unsigned id) const;
  // The shown control whose label is the text, of that class when given.
  const ProbeWindow* Labelled(const std::string& label, const std::string& cls = "") const;
  // The window that holds the window; null for a top level.
  const ProbeWindow* Parent(const ProbeWindow& w) const;
  // What of the screen the windows that hold the window leave it to show:
  // the part of their rectangles they all share (a page that scrolls shows
  // a control only inside its own rectangle).
  ProbeRect VisibleRect(const ProbeWindow& w) const;
  // Whether the window lies wholly inside what its holders show.
  bool InView(const ProbeWindow& w) const { return VisibleRect(w).Holds(w.Rect()); }
  // A shown top level (frame or dialog) by its title.
  const ProbeWindow* TopLevel(const std::string& title) const;
  // A part of a shown window of that kind whose text is the text (any text
  // when empty), optionally only among the parts of one window.
  const ProbeItem* Item(const std::string& kind, const std::string& text = "", const ProbeWindow* in = nullptr) const;
  std::vector<const ProbeItem*> Items(const std::string& kind, const ProbeWindow* in = nullptr) const;
  // Whether a message box with a text containing the part was shown.
  bool ShowedMessage(const std::string& part) const;
  // Every text of the shown windows and parts, one per line, for failure messages.
  std::string Texts() const;
};

ProbeDump ParseProbeDump(const std::string& text);

}  // namespace kve2e
