/*
 * A module's content is replaced in one step: LoadFromFile reads the whole file into memory and
 * hands it to LoadFromText, which parses into separate tables and takes them over only on success.
 * The lookups then read these tables through two small templates, FindIn and IdsOf, which work
 * alike for all four maps. The pointers they return point into the maps, so another load ends
 * their validity.
 */
#include "resources/ResourceModule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "platform/os/Encoding.h"
#include "resources/ActiveResourceModule.h"

BOOL CResourceModule::LoadFromText(std::string_view text, const CString& sourceName, CString* pError) {
  // Parsing into a local object is what keeps the old content on failure, because
  // ParseResourceText clears and fills its target as it goes.
  ResourceTables tables;
  if (!ParseResourceText(text, sourceName, pError, tables)) return FALSE;
  m_tables = std::move(tables);
  return TRUE;
}

BOOL CResourceModule::LoadFromFile(const CString& path, CString* pError) {
  CResourceLoadError error(path, pError);
  auto reason = [](int err) { return CString(std::error_code(err, std::generic_category()).message()); };
  // Non-blocking open and a type check, so that a FIFO or device under that
  // name can never hang the start of the program.
  const int fd = ::open(kv::os::WideToBytes(path.GetStdString()).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return error.Whole(L"kann nicht geöffnet werden (%s)", L"cannot be opened (%s)", reason(errno));
  }
  // Closes the descriptor on every return below, the error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return error.Whole(L"kann nicht gelesen werden (%s)", L"cannot be read (%s)", reason(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return error.Whole(L"ist keine gewöhnliche Datei", L"is not a regular file");
  }
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return error.Whole(L"kann nicht gelesen werden (%s)", L"cannot be read (%s)", reason(errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    // Checked after each block rather than from st_size, so a file that grows while being read is
    // still bounded; content exceeds the limit by at most one buffer.
    if (content.size() > kMaxFileBytes) {
      return error.Whole(L"größer als %zu Bytes", L"larger than %zu bytes", kMaxFileBytes);
    }
  }
  return LoadFromText(content, path, pError);
}

namespace {

template <class Map>
auto FindIn(const Map& map, UINT nID) -> const typename Map::mapped_type* {
  auto it = map.find(nID);
  return it == map.end() ? nullptr : &it->second;
}

template <class Map>
std::vector<UINT> IdsOf(const Map& map) {
  std::vector<UINT> ids;
  ids.reserve(map.size());
  // A std::map iterates in key order, which gives the ascending order callers are promised.
  for (const auto& entry : map) ids.push_back(entry.first);
  return ids;
}

}  // namespace

const CString* CResourceModule::FindString(UINT nID) const { return FindIn(m_tables.strings, nID); }

BOOL CResourceModule::LookupString(UINT nID, CString& rString) const {
  // An entry with an empty text is found and gives TRUE; only a missing number gives FALSE and
  // leaves rString as it was.
  const CString* s = FindString(nID);
  if (!s) return FALSE;
  rString = *s;
  return TRUE;
}

std::vector<UINT> CResourceModule::GetStringIds() const { return IdsOf(m_tables.strings); }

const DialogTemplate* CResourceModule::FindDialog(UINT nID) const { return FindIn(m_tables.dialogs, nID); }
const MenuTemplate* CResourceModule::FindMenu(UINT nID) const { return FindIn(m_tables.menus, nID); }
const AcceleratorTable* CResourceModule::FindAccelerators(UINT nID) const { return FindIn(m_tables.accelerators, nID); }

std::vector<UINT> CResourceModule::GetDialogIds() const { return IdsOf(m_tables.dialogs); }
std::vector<UINT> CResourceModule::GetMenuIds() const { return IdsOf(m_tables.menus); }
std::vector<UINT> CResourceModule::GetAcceleratorIds() const { return IdsOf(m_tables.accelerators); }
