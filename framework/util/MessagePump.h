#pragma once
// The user-interface thread and the wait that keeps it responsive.
//
// The main frame records the thread that creates the main window; before
// that no thread counts as the user-interface thread. The toolkit's message
// pump is reached through a hook that the user-interface layer installs, so
// that this layer needs no toolkit.
#include <functional>
#include <thread>

#include "framework/util/UiThread.h"
#include "platform/mfc/AfxTypes.h"

// The toolkit's step: idle processing while no message waits, then the
// waiting messages, stopping before one after which idle processing is due;
// it returns the exit code when the quit message was met, else 0. An empty
// function removes the hook.
using PumpMessagesHook = std::function<int()>;
void SetPumpMessagesHook(PumpMessagesHook hook);

// On the user-interface thread: runs the hook and returns its result (0 when
// no hook is installed: without a toolkit there is nothing to dispatch). On
// any other thread: sleeps 100 ms and returns 0.
int PumpWaitingMessages();
