#pragma once
// Message texts of the error vocabulary (platform/os/Error.h), German and
// English, as the history, the job cards and message boxes show them.
#include <cstdint>
#include <string>

namespace kv::os {

// The text for code; a code without an own text gets a generic text that
// names the number ("Unbekannter Fehler (Code 4711)." / "Unknown error (code 4711).").
std::wstring ErrorMessage(uint32_t code, bool german);
// Whether code has an own text (not the generic one).
bool HasErrorMessage(uint32_t code);

}  // namespace kv::os
