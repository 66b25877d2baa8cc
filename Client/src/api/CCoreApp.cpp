#include "api/CCoreApp.h"

#include <cstdio>

#include "base/CRunMonitorMem.h"
#include "platform/Sockets.h"

namespace velto {

CCoreApp::CCoreApp() {
    // Watchers look for the run monitor before there is a login.
    RunMonitor();
    if (!InitInstance()) std::fputs("velto: sockets cannot be used in this process\n", stderr);
}

bool CCoreApp::InitInstance() {
    return platform::WSAStartup() == platform::NO_ERROR;
}

}  // namespace velto
