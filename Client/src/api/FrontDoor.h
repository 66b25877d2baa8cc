#pragma once

#include <optional>
#include <string>

#include "api/CClientTable.h"
#include "velto/velto.h"

/// The two logins of mode B, from the check of the user's input to the wait for the virtual address.
namespace velto {

struct LoginRequest {
    const char* group;
    const char* user;
    /// Null stands for the password of the last login.
    const char* password;
    UIMessageCallback callback;
};

/// Gives the new current client, or null.
ClientLoan StartLogin(const LoginRequest& request);
/// Also gives missing settings their defaults. Blocks until the virtual address is on an adapter or the client stops.
bool LogInAndWait(const LoginRequest& request);

/// For the current client and those of later logins.
void RememberDebugLevel(int level);

/// Every address of every adapter, each followed by ",".
std::optional<std::string> GetAdapterIPList();
bool WaitForVirtualIP(CStunClient& client);

}  // namespace velto
