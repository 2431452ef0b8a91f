/*
 * Translates design ids to toolkit ids and back. An id is tried as a stock id, then as one that
 * keeps its number, and only the rest go to the shared table, which hands out band ids in rising
 * order on first request. The table's two maps and its counter are used under its mutex, and
 * entries are never removed, so an answer once given holds.
 */
#include "framework/ui/DesignIds.h"

#include <wx/defs.h>

#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace {

struct IdTable {
  std::mutex mutex;
  std::unordered_map<UINT, int> toWx;
  std::unordered_map<int, UINT> toDesign;
  int nextWx = kFirstAllocatedWxId;
};

IdTable& Table() {
  static IdTable* table = new IdTable;  // used until exit, also from static destructors
  return *table;
}

int StockId(UINT nDesignId) {
  switch (nDesignId) {
    case IDOK:
      return wxID_OK;
    case IDCANCEL:
      return wxID_CANCEL;
    case IDYES:
      return wxID_YES;
    case IDNO:
      return wxID_NO;
    case IDHELP:
      return wxID_HELP;
    default:
      return 0;
  }
}

}  // namespace

BOOL IsDesignIdKept(UINT nDesignId) {
  // Below the toolkit's stock band, or between it and the allocated band.
  if (nDesignId == 0 || StockId(nDesignId) != 0) return FALSE;
  // With wxID_LOWEST 4999 and wxID_HIGHEST 5999, 4998 and 6000 keep their number, while 5500 and
  // 20000 get one from the band.
  if (nDesignId < static_cast<UINT>(wxID_LOWEST)) return TRUE;
  if (nDesignId > static_cast<UINT>(wxID_HIGHEST) && nDesignId < static_cast<UINT>(kFirstAllocatedWxId)) return TRUE;
  return FALSE;
}

int WxIdFromDesign(UINT nDesignId) {
  // Must come before the table, or both values would take a band id and map back.
  if (nDesignId == IDC_STATIC || nDesignId == 0xFFFF) return wxID_ANY;
  if (const int stock = StockId(nDesignId)) return stock;
  if (IsDesignIdKept(nDesignId)) return static_cast<int>(nDesignId);
  IdTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (auto it = t.toWx.find(nDesignId); it != t.toWx.end()) return it->second;
  if (t.nextWx > kLastAllocatedWxId) throw std::length_error("out of toolkit ids for design ids");
  const int id = t.nextWx++;
  t.toWx.emplace(nDesignId, id);
  t.toDesign.emplace(id, nDesignId);
  return id;
}

UINT DesignIdFromWx(int nWxId) {
  switch (nWxId) {
    case wxID_OK:
      return IDOK;
    case wxID_CANCEL:
      return IDCANCEL;
    case wxID_YES:
      return IDYES;
    case wxID_NO:
      return IDNO;
    case wxID_HELP:
      return IDHELP;
    default:
      break;
  }
  if (nWxId <= 0) return 0;
  if (IsDesignIdKept(static_cast<UINT>(nWxId))) return static_cast<UINT>(nWxId);
  IdTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.toDesign.find(nWxId);
  return it == t.toDesign.end() ? 0 : it->second;
}
