#pragma once

#include "Channel.h"

namespace frontend {

/// Ends the process when the library cannot be loaded.
void LoadLibrary(const char* path);

/// Runs the command on this thread and writes its answer.
void Run(const Request& request);

/// Runs it from inside the next call of the notice callback.
void RunInNextCallback(const Request& request);

/// Logs out and releases every client and socket, unless the library was unloaded or "Abandon" was asked for.
void CleanUp();

}  // namespace frontend
