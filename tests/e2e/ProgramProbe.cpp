/*
 * Turns the probe's tab-separated text into a ProbeDump and answers the tests' lookups on it.
 * ParseProbeDump reads one record per line, and the first field says whether it is a window, a
 * part, a message or the tray icon. Windows lie in one flat list and refer to each other by index,
 * so the order of the lines carries the tree. The lookups return pointers into that list, which
 * hold only while the dump lives and its lists stay unchanged.
 */
#include "ProgramProbe.h"

#include <algorithm>
#include <sstream>

namespace kve2e {

namespace {

// Starts with one empty field, so the caller can read f[0] even for an empty line. A raw tab
// separates fields, while a backslash and t puts a tab inside one. A lone backslash at the end of
// the line is kept.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && i + 1 < line.size()) {
      const char e = line[++i];
      fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Reads leading digits, so "12x" gives 12; text without a number or out of int's range gives 0.
int Number(const std::string& s) {
  try {
    return std::stoi(s);
  } catch (...) {
    return 0;
  }
}

}  // namespace

// Rectangles apart would give a negative size, hence the clamp: x 0 width 10 and x 20 width 5 give
// left 20, right 10, width 0.
ProbeRect ProbeRect::Intersection(const ProbeRect& r) const {
  const int left = std::max(x, r.x), top = std::max(y, r.y);
  const int right = std::min(x + width, r.x + r.width), bottom = std::min(y + height, r.y + r.height);
  return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

ProbeDump ParseProbeDump(const std::string& text) {
  ProbeDump dump;
  std::istringstream in(text);
  std::string line;
  // The windows come parent first, each followed by its children a level
  // deeper: the last window seen at each depth.
  std::vector<int> lastAtDepth;
  while (std::getline(in, line)) {
    const auto f = SplitFields(line);
    if (f[0] == "W" && f.size() >= 13) {
      ProbeWindow w;
      w.depth = Number(f[1]);
      w.cls = f[2];
      w.id = static_cast<unsigned>(std::stoul(f[3].empty() ? "0" : f[3]));
      w.name = f[4];
      w.shown = f[5] == "1";
      w.enabled = f[6] == "1";
      w.x = Number(f[7]);
      w.y = Number(f[8]);
      w.width = Number(f[9]);
      w.height = Number(f[10]);
      w.label = f[11];
      w.value = f[12];
      // A top level's own index is the list's size before the push below; a deeper window takes
      // over the top of the window before it.
      w.top =
          w.depth == 0 ? static_cast<int>(dump.windows.size()) : (dump.windows.empty() ? -1 : dump.windows.back().top);
      const std::size_t depth = static_cast<std::size_t>(std::max(0, w.depth));
      w.parent = depth > 0 && depth <= lastAtDepth.size() ? lastAtDepth[depth - 1] : -1;
      // Cutting the list drops deeper windows of a finished branch. With depths 0, 1, 2, 1 the
      // last window gets parent 0, and a child at depth 2 after it gets parent 3.
      lastAtDepth.resize(depth + 1);
      lastAtDepth[depth] = static_cast<int>(dump.windows.size());
      dump.windows.push_back(std::move(w));
    } else if (f[0] == "I" && f.size() >= 10 && !dump.windows.empty()) {
      ProbeItem item;
      item.kind = f[1];
      item.index = Number(f[2]);
      item.flags = f[3];
      item.x = Number(f[4]);
      item.y = Number(f[5]);
      item.width = Number(f[6]);
      item.height = Number(f[7]);
      item.text = f[8];
      item.value = f[9];
      dump.windows.back().items.push_back(std::move(item));
    } else if (f[0] == "M" && f.size() >= 3) {
      dump.messages.push_back({f[1], f[2]});
    } else if (f[0] == "T" && f.size() >= 4) {
      dump.tray = ProbeTray{f[1] == "1", f[2], f[3] == "1"};
    }
  }
  return dump;
}

const ProbeWindow* ProbeDump::Find(const std::function<bool(const ProbeWindow&)>& pred) const {
  // Top levels come oldest first; a dialog opened last is looked at first.
  std::vector<int> tops;
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (windows[i].depth == 0) tops.push_back(static_cast<int>(i));
  // With top levels at 0 and 5, windows from 5 on are tried first, then 0 to 4; inside one top
  // level the dump's order holds.
  for (auto t = tops.rbegin(); t != tops.rend(); ++t)
    for (std::size_t i = static_cast<std::size_t>(*t); i < windows.size() && windows[i].top == *t; ++i)
      if (windows[i].shown && pred(windows[i])) return &windows[i];
  return nullptr;
}

const ProbeWindow* ProbeDump::Control(unsigned id) const {
  return Find([id](const ProbeWindow& w) { return w.id == id; });
}

const ProbeWindow* ProbeDump::Labelled(const std::string& label, const std::string& cls) const {
  return Find([&](const ProbeWindow& w) { return w.label == label && (cls.empty() || w.cls == cls); });
}

const ProbeWindow* ProbeDump::Parent(const ProbeWindow& w) const {
  return w.parent >= 0 && static_cast<std::size_t>(w.parent) < windows.size()
             ? &windows[static_cast<std::size_t>(w.parent)]
             : nullptr;
}

// The window's own rectangle is left out unless it is a top level, so InView can compare the two.
ProbeRect ProbeDump::VisibleRect(const ProbeWindow& w) const {
  const ProbeWindow* holder = Parent(w);
  if (!holder) return w.Rect();
  ProbeRect visible = holder->Rect();
  for (holder = Parent(*holder); holder; holder = Parent(*holder)) visible = visible.Intersection(holder->Rect());
  return visible;
}

const ProbeWindow* ProbeDump::TopLevel(const std::string& title) const {
  return Find([&](const ProbeWindow& w) { return w.depth == 0 && w.label == title; });
}

std::vector<const ProbeItem*> ProbeDump::Items(const std::string& kind, const ProbeWindow* in) const {
  std::vector<const ProbeItem*> found;
  for (const auto& w : windows) {
    // A given window is matched by address, so it must come from this dump and not be a copy; its
    // parts count even when it is hidden.
    if (in ? &w != in : !w.shown) continue;
    for (const auto& item : w.items)
      if (item.kind == kind) found.push_back(&item);
  }
  return found;
}

// Takes the first match in the dump's order, so unlike Find an older top level wins over a newer
// one.
const ProbeItem* ProbeDump::Item(const std::string& kind, const std::string& text, const ProbeWindow* in) const {
  for (const ProbeItem* item : Items(kind, in))
    if (text.empty() || item->text == text) return item;
  return nullptr;
}

bool ProbeDump::ShowedMessage(const std::string& part) const {
  for (const auto& m : messages)
    if (m.text.find(part) != std::string::npos) return true;
  return false;
}

std::string ProbeDump::Texts() const {
  std::string out;
  for (const auto& w : windows) {
    if (!w.shown) continue;
    if (!w.label.empty() || !w.value.empty())
      out += w.cls + " " + std::to_string(w.id) + ": " + w.label + (w.value.empty() ? "" : " = " + w.value) + "\n";
    for (const auto& item : w.items)
      out += "  " + item.kind + " " + std::to_string(item.index) + ": " + item.text +
             (item.value.empty() ? "" : " = " + item.value) + "\n";
  }
  for (const auto& m : messages) out += "message " + m.caption + ": " + m.text + "\n";
  return out;
}

}  // namespace kve2e
