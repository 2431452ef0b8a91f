// The looks a window's colours are checked in: the light default, the dark
// look and a tinted light one.
#pragma once

#include "framework/ui/HeaderLayout.h"

namespace kvgui {

struct NamedLook {
  UINT look;
  const char* name;
};

inline constexpr NamedLook kThreeLooks[] = {
    {ID_KV_LOOK_LIGHT, "light"}, {ID_KV_LOOK_CARBON, "dark"}, {ID_KV_LOOK_SAND, "sand"}};

}  // namespace kvgui
