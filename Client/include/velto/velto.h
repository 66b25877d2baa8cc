/* Velto: the client core of a peer-to-peer virtual LAN.
 *
 * There are two ways to run a client.
 *   Mode A: the front end makes one with CreateInstance and drives it on a thread of its own. A process may have
 *           several. The functions of mode B do not see them.
 *   Mode B: VPNLogIn or LogInVPN make the one "current client" and drive it on a thread of the library.
 *
 * Texts are NUL-terminated bytes and cross this interface unchanged. No function throws. Log out, or release every
 * client, before the process ends: that is what puts changed routes back.
 */
#ifndef VELTO_VELTO_H
#define VELTO_VELTO_H

#define VELTO_API __attribute__((visibility("default")))

/* What GetStunClientStatus and GetVPNStatus give. */
enum {
    VELTO_OFFLINE = 0,       /* no client, or waiting before the next login attempt. After an index server's error
                                other than a wrong password the client stays here until it is logged out. */
    VELTO_LOGGING_IN = 1,    /* waiting for a registration server's answer */
    VELTO_ONLINE = 2,        /* logged in; the adapter has its address about a second later */
    VELTO_LOGIN_REFUSED = 3, /* final: wrong password, or the group is closed or full */
    VELTO_SERVER_LOST = 4,   /* no registration server is known, or it was lost */
    VELTO_NO_ADAPTER = 5,    /* final: the virtual adapter could not be opened */
    VELTO_KICKED_OUT = 6,    /* final: the same user logged in elsewhere */
    VELTO_FINDING_SERVER = 7 /* GetVPNStatus only: asking the index servers and timing the servers they name */
};

/* Shows the user a login result or an error. It is called on whichever thread meets the event: the one that drives
 * the client, the library's index-query thread, or the one that is inside a login, logout, CreateInstance,
 * ReleaseInstance or GetLocalListenPort. The client stands still meanwhile, so return soon and wait for no other thread
 * that uses the library. The texts are valid during the call only. The built-in Chinese ones are in GBK.
 *
 * The callback may call the library. A logout from it returns at once and is finished by the library's thread; a login,
 * or a call that makes, steps or releases a mode-A client, is refused with 0. The process has one callback: the one
 * that was handed in last. */
typedef void (*UIMessageCallback)(const char* title, const char* text);

#ifdef __cplusplus

#include <string>
#include <vector>

/* Takes the datagrams that arrive for a CVeltoSocket. */
class CVeltoReceiver {
public:
    /* Never called by the library. */
    virtual void Reserved() {}

    /* Called on the library's thread, under the rules of UIMessageCallback. The data are valid during the call only;
     * flags is 0; the result is not used. */
    virtual int OnReceive(const char* sourceUser, const char* data, int length, int flags) = 0;

protected:
    ~CVeltoReceiver() = default;
};

/* A port-numbered datagram endpoint between members. Datagrams are neither acknowledged nor encrypted. */
class CVeltoSocket {
public:
    /* The receiver stays the caller's. Null takes it away; once that call has returned it is not called again. */
    virtual void SetReceiver(CVeltoReceiver* receiver) = 0;

    /* Sends to the socket with the same port number at that member. Gives the length, or -1 when nothing was sent:
     * there is no current client, or the data, the three names and about 20 bytes more exceed 2000 bytes. */
    virtual int Send(const char* peerUser, const char* data, int length) = 0;

    /* Frees the port and deletes this object. After its client was logged out it does nothing; delete always does
     * both. */
    virtual void Close() = 0;

    virtual ~CVeltoSocket() = default;
};

/* The home router's port mappings. */
struct UPNPMappingResult {
    int status = 0;                 /* 0: no listing has ended yet; 8: one has, and lastError tells how */
    std::string description;        /* the router's description of itself, as its whole HTTP answer */
    std::vector<std::string> lines; /* "external port/protocol[description]-->client:port\r\n" for each mapping */
    std::string lastError;          /* "Totally N mapping entries.\n" after a full listing, else what failed */
};

extern "C" {
#else
typedef struct CVeltoSocket CVeltoSocket;
typedef struct UPNPMappingResult UPNPMappingResult;
#endif

/* ---- Mode A ---- */

/* Makes a client from the settings under registryPath (such as "Software\\zeNet\\StunClient"), which must already
 * hold groupname, username and passwd, and starts its search for a server. *client must be null, or a client, which
 * is released first. The callback may be null. Gives 1, or 0 when nothing was made. */
VELTO_API int CreateInstance(const char* registryPath, void** client, UIMessageCallback callback);

/* Logs the client out, deletes it and sets *client to null. Blocks as VPNLogOut does. No other thread may be using the
 * client. Gives 1, or 0 when nothing was released. */
VELTO_API int ReleaseInstance(void** client);

/* Does one step of the client's work, which takes 10 to 100 ms, and a second or more when it opens the adapter. Call it
 * without pause, from one thread at a time, until the status is a final one. Gives 1, or 0 for a null client. */
VELTO_API int RunStunClientEventOnce(void* client);

/* The client's status, 0 to 6; 0 for a null client. Does not block. */
VELTO_API int GetStunClientStatus(void* client);

/* Copies the client's virtual address, "0.0.0.0" before its first login. The netmask is not copied. 16 bytes are
 * enough; a smaller buffer gets what fits. Gives 1, or 0 for a null or zero argument. */
VELTO_API int GetStunClientIPAndNetmask(void* client, char* buffer, int size);

/* ---- Mode B ---- */

/* Logs in, after logging out the current client if there is one. Blocks without a time limit until the client is online
 * and its address is on the adapter, which takes about ten seconds. A null password means that of the last login in
 * this process. The callback may be null.
 * Gives 1 when online. Gives 0 when a text is empty or holds a space (a pop-up notice then says so), when the status
 * became a final one, or when another thread logged out meanwhile. Log out after a 0 too. */
VELTO_API int VPNLogIn(const char* group, const char* user, const char* password, UIMessageCallback callback);

/* The same, but returns as soon as the client has started: follow it with GetVPNStatus. When client is not null it gets
 * the current client, for GetStunClientStatus and GetStunClientIPAndNetmask only, valid until the logout.
 * Gives 1 when started, else 0. */
VELTO_API int LogInVPN(const char* group, const char* user, const char* password, void** client,
                       UIMessageCallback callback);

/* Says goodbye to the server and the members, puts the routes back, removes the adapter and deletes the current client.
 * Blocks up to 2 s for the home router, and for HTTP requests that are under way, which take up to 8 s each. Gives 1.
 */
VELTO_API int VPNLogOut(void);

/* The same, but waits at most *timeoutMs (null: no limit) for the library's thread to stop. When it has stopped in
 * time, the client is deleted as in VPNLogOut. When it is late, the call returns and that thread deletes the client;
 * the next login or logout waits for this. Gives 1. */
VELTO_API int LogOutVPN(const unsigned int* timeoutMs);

/* The current client's status, 0 to 7; 0 when there is none. With waitMs above 0 it first waits that long for a status
 * change; every change ends one wait, also a change from before the call. */
VELTO_API int GetVPNStatus(int waitMs);

/* 1 when the library's thread has made a step since the last call, else 0. */
VELTO_API int GetVPNRunFlag(void);

/* The group's members as the index server listed them: "user;virtual IP;" for each. Gives size when the text and its
 * NUL were copied; a larger number, the size needed, when they do not fit; -1 without a client, a buffer or members. */
VELTO_API int GetAllMemInfo(char* buffer, int size);

/* The members that this client has exchanged traffic with. For each:
 *   "user;virtual IP;public IP:port;path;direct;same LAN;version;"
 * path is empty until chosen, then 0 (direct), 1 (through our server) or 2 (through the member's); direct is 0
 * (untested), 1 (reached) or 2 (lost); same LAN is 0 or 1. Results as for GetAllMemInfo, but 0 without members. */
VELTO_API int GetConnectedMemsInfo(char* buffer, int size);

/* Opens a datagram socket on an even port of 10 or more that is not open yet. C++ only. Gives 1, or 0. */
VELTO_API int CreateVeltoSocket(CVeltoSocket** socket, int port);

/* 0 or less: no debug lines in STUN.LOG; 1: debug lines; 2 or more: lines for every packet too. Applies to the current
 * client and to those of later logins. */
VELTO_API void SetVPNDebugLevel(int level);

/* ---- Either mode ---- */

/* Copies the version text; the buffer must hold 6 bytes. Gives 1, or 0 for a null buffer. */
VELTO_API int GetCoreVersion(char* buffer);

/* Sets *status to 1. Gives 1, or 0 for a null pointer. */
VELTO_API int GetPopStatus(int* status);

/* Makes a nonce from the seed, a random number and the time, and the MD5 of the nonce followed by the key. The nonce
 * buffer must hold 43 bytes, the digest buffer 33. Gives 1, or 0 for a null argument. */
VELTO_API int GetEncryptPair(const char* seed, const char* key, char* nonce, char* digest);

/* Marks the next login message as a first login. The login functions do this themselves. */
VELTO_API void SetFirstLoginFlag(void);

/* *serverPort: the port of the last registration server stored under registryPath, 0 when there is none.
 * *listenPort: the current client's UDP port, 19800 when there is none. The result has no meaning. */
VELTO_API int GetLocalListenPort(const char* registryPath, int* serverPort, int* listenPort);

/* Asks the home router for its port mappings. Blocks up to 8 s; when the router is slower, the record gets the last
 * finished listing. C++ only. Gives 1, or 0 when the listing could not be started. */
VELTO_API int GetUPNPPortMapping(UPNPMappingResult* result);

#ifdef __cplusplus
}
#endif

#endif
