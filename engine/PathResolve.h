#pragma once
// From the folders a user entered to the folders a run works on: label and
// environment placeholders, the comparison form of a path, and the test for
// one folder being the other or lying inside it.
//
// Names compare exactly, as the file system does. Stored pairs always keep
// the text as entered; these functions only give the form used at run time.
#include <functional>
#include <string>
#include <string_view>

#include "engine/MirrorOptions.h"

namespace velm {

// Longest result of an environment expansion; a longer one leaves the path
// as entered.
inline constexpr std::size_t kMaxExpandedPathLength = 4095;

// Runs of '/' collapsed into one, trailing '/' removed except for the root
// "/" itself. Nothing else changes: no case folding, no "." or ".." handling.
std::wstring NormalizeForCompare(std::wstring_view path);

// True when inner is the folder outer or lies inside it; not symmetric.
// First the comparison forms decide: equal, or inner begins with outer and a
// '/' (so /data holds /data/sub but not /database). When both paths are
// absolute the file system is asked as well, so that a symbolic link or a
// bind mount cannot hide the overlap: both paths are resolved to their real
// form (folders that do not exist yet through their longest existing
// ancestor) and compared as text, and then the existing ancestors of inner,
// from inner upwards, are compared by device and inode with outer. An empty
// outer or inner path gives false. Relative paths (also ones still holding a
// placeholder) are compared as text only.
bool IsSameOrNested(std::wstring_view outer, std::wstring_view inner);

// How a pair's two roots lie to each other. SameFolder: both exist and are
// one folder (device and inode) under two different paths, as a bind mount
// or a link shows it; Nested: IsSameOrNested either way round otherwise.
enum class RootsRelation { Apart, Nested, SameFolder };
RootsRelation RelateRoots(std::wstring_view src, std::wstring_view dst);

// Replaces %NAME% by the value of the environment variable NAME (exact
// name). A name that is not set, an empty name ("%%") or a name holding '='
// stays as written: its first '%' is kept and the scan goes on from the
// second, which may open the next name. When the result would be longer than
// kMaxExpandedPathLength the text is returned unchanged.
std::wstring ExpandEnvironmentPlaceholders(std::wstring_view path);

// The mount point for a volume label, or empty when none carries it.
using LabelLookup = std::function<std::wstring(std::wstring_view label)>;

// A path longer than two characters that begins with "[" and holds a "]"
// with at least one character between the two is a label placeholder: the
// text up to the first "]" is the label, the rest is joined to the label's
// mount point with one '/' (the mount point alone when the rest is empty or
// "/"). When no mounted file system carries the label the path comes back
// unchanged, without expanding its environment placeholders. Any other path
// gets ExpandEnvironmentPlaceholders. A result that is itself a symbolic link
// to a folder then gives that folder (ResolveRootLink). Never fails.
std::wstring ResolvePath(const std::wstring& path);
// The same with another source of labels (tests, or callers that cache).
std::wstring ResolvePath(const std::wstring& path, const LabelLookup& lookup);

// A root that is itself a symbolic link to a folder: that folder's real path,
// so that a run works on the folder the link names as it was when the run
// started (links below a root are never followed). Any other path, a link
// that leads nowhere or to a file among them, comes back unchanged.
std::wstring ResolveRootLink(const std::wstring& path);

// A copy of pair with src and dst resolved by ResolvePath.
MirrorPair ResolvePair(const MirrorPair& pair);

}  // namespace velm
