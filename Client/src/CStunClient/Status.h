#pragma once

namespace velto {

/// The front end sees these numbers.
enum ClientStatus : int {
    OFFLINE_STATUS = 0,
    LOGGINGIN_STATUS = 1,
    ONLINE_STATUS = 2,
    LOGINFAIL_STATUS = 3,
    SVRQUIT_STATUS = 4,
    NICFAIL_STATUS = 5,
    KICKEDOUT_STATUS = 6,
};

/// The log shows these numbers.
enum StatusAction : int {
    TX_LOGOUT_EVENT = 0,
    TX_AUTH_EVENT = 1,
    TX_HEARTBEAT_EVENT = 2,
    RX_AUTH_SUCC_EVENT = 3,
    RX_AUTH_FAIL_EVENT = 4,
    RX_AUTH_TRY_OTHER_EVENT = 5,
    RX_AUTH_NO_SVRADDR_EVENT = 6,
    RX_AUTH_TIMEOUT_EVENT = 7,
    RX_SERVER_QUIT_EVENT = 8,
    RX_INDEX_SVRADDR_EVENT = 9,
    RX_INDEX_FAIL_EVENT = 10,
    CHECK_ONLINE_EVENT = 11,
    NIC_OPEN_FAIL_EVENT = 12,
    RX_KICKOUT_EVENT = 13,
};

/// What an action does when it leaves the client in SVRQUIT_STATUS.
enum class OnServerLost { FindAnother, Stay };

}  // namespace velto

/// The arguments for "in function %s(line:%u) of file %s (current status:%d)", inside an operation of CStunClient.
#define VELTO_HERE(function) function, __LINE__, __FILE__, static_cast<int>(Status())
