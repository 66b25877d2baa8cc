#include "Commands.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>
#include <velto/velto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#define EXPORT(name) reinterpret_cast<decltype(&(name))>(Find(#name))

namespace frontend {
namespace {

struct Answer {
    long result = 0;
    std::vector<std::string> texts = {};
};

/// Exactly as long as the library is told, so that a sanitizer sees one byte too many, and filled with "#".
class Buffer {
public:
    explicit Buffer(int size) : bytes_(std::max(size, 0), '#') {}
    char* Data() { return bytes_.data(); }
    std::string Text() const { return {bytes_.begin(), std::ranges::find(bytes_, '\0')}; }

private:
    std::vector<char> bytes_;
};

class Receiver final : public CVeltoReceiver {
public:
    explicit Receiver(int port) : port_(port) {}
    void Reserved() override { std::abort(); }
    int OnReceive(const char* sourceUser, const char* data, int length, int flags) override {
        if (flags != 0) std::abort();
        WriteLine("datagram", port_, {sourceUser, std::string(data, length)});
        return 0;
    }

private:
    int port_;
};

struct Port {
    explicit Port(int number) : receiver(number) {}
    Receiver receiver;
    CVeltoSocket* socket = nullptr;
};

struct Slot {
    void* client = nullptr;
    std::jthread driver;
};

void* library = nullptr;
std::atomic<bool> abandoned = false;
std::array<Slot, 4> slots;  // 0 holds what LogInVPN hands out, the others are for mode A
std::mutex mutex;           // for the two below
std::map<int, Port> ports;
std::optional<Request> callbackRequest;

[[noreturn]] void Fail(const char* reason) {
    std::fprintf(stderr, "velto-frontend: %s\n", reason);
    std::_Exit(2);
}

void* Find(const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) Fail(dlerror());
    return symbol;
}

Slot& SlotOf(const Request& request) {
    return slots.at(request.Number(0));
}

Port& PortOf(const Request& request) {
    const std::scoped_lock lock(mutex);
    return ports.try_emplace(request.Number(0), request.Number(0)).first->second;
}

std::optional<Request> TakeCallbackRequest() {
    const std::scoped_lock lock(mutex);
    return std::exchange(callbackRequest, std::nullopt);
}

void OnNotice(const char* title, const char* text) {
    WriteLine("notice", 0, {title, text});
    if (const auto request = TakeCallbackRequest()) Run(*request);
}

int Release(Slot& slot) {
    slot.driver = {};
    return EXPORT(ReleaseInstance)(&slot.client);
}

template <typename Function>
Answer FillBuffer(int size, Function fill) {
    Buffer buffer(size);
    const int result = fill(buffer.Data(), size);
    return {result, {buffer.Text()}};
}

std::atomic<void*> lastLogin = nullptr;
std::atomic<bool> keepCalling = true;
std::atomic<long> datagramsHeard = 0;

int LogIn(const Request& request) {
    const int result = EXPORT(LogInVPN)(request.Text(0), request.Text(1), request.Text(2), &slots[0].client, OnNotice);
    lastLogin = slots[0].client;
    return result;
}

void AskForEverything() {
    Buffer buffer(256);
    int serverPort = 0;
    int listenPort = 0;
    EXPORT(GetVPNStatus)(0);
    EXPORT(GetStunClientStatus)(lastLogin);
    EXPORT(GetStunClientIPAndNetmask)(lastLogin, buffer.Data(), 256);
    EXPORT(GetAllMemInfo)(buffer.Data(), 256);
    EXPORT(GetConnectedMemsInfo)(buffer.Data(), 256);
    EXPORT(GetLocalListenPort)("Software\\zeNet\\StunClient", &serverPort, &listenPort);
}

/// Calls back into the library from the library's own thread.
class NosyReceiver final : public CVeltoReceiver {
    int OnReceive(const char* /*sourceUser*/, const char* /*data*/, int /*length*/, int /*flags*/) override {
        AskForEverything();
        ++datagramsHeard;
        return 0;
    }
};

/// Gives the number of datagrams that it could send.
long KeepCalling(int port, const char* peer) {
    long sent = 0;
    for (; keepCalling; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        AskForEverything();
        CVeltoSocket* opened = nullptr;
        if (EXPORT(CreateVeltoSocket)(&opened, port) != 1) continue;
        // Deleted rather than closed: Close leaves the socket of a client that has just been logged out.
        const auto receiver = std::make_unique<NosyReceiver>();
        const std::unique_ptr<CVeltoSocket> socket(opened);
        socket->SetReceiver(receiver.get());
        if (socket->Send(peer, "ping", 4) == 4) ++sent;
        EXPORT(GetVPNStatus)(5);
    }
    return sent;
}

using R = const Request&;

// Above each command: its arguments -> the texts that its answer has beside the result.
const std::map<std::string, Answer (*)(R)> kCommands = {
    // slot, registry path
    {"CreateInstance", [](R r) { return Answer{EXPORT(CreateInstance)(r.Text(1), &SlotOf(r).client, OnNotice)}; }},
    // slot
    {"ReleaseInstance", [](R r) { return Answer{Release(SlotOf(r))}; }},
    // slot
    {"RunStunClientEventOnce", [](R r) { return Answer{EXPORT(RunStunClientEventOnce)(SlotOf(r).client)}; }},
    // slot. Repeats RunStunClientEventOnce on a new thread until the client is released.
    {"Drive",
     [](R r) {
         SlotOf(r).driver = std::jthread([client = SlotOf(r).client](const std::stop_token& stop) {
             const auto step = EXPORT(RunStunClientEventOnce);
             while (!stop.stop_requested()) step(client);
         });
         return Answer{};
     }},
    // slot
    {"GetStunClientStatus", [](R r) { return Answer{EXPORT(GetStunClientStatus)(SlotOf(r).client)}; }},
    // slot, buffer size -> buffer
    {"GetStunClientIPAndNetmask",
     [](R r) {
         return FillBuffer(r.Number(1), [&](char* buffer, int size) {
             return EXPORT(GetStunClientIPAndNetmask)(SlotOf(r).client, buffer, size);
         });
     }},

    // group, user, password
    {"VPNLogIn", [](R r) { return Answer{EXPORT(VPNLogIn)(r.Text(0), r.Text(1), r.Text(2), OnNotice)}; }},
    // group, user, password
    {"LogInVPN", [](R r) { return Answer{LogIn(r)}; }},
    {"VPNLogOut", [](R) { return Answer{EXPORT(VPNLogOut)()}; }},
    // milliseconds or null
    {"LogOutVPN",
     [](R r) {
         if (r.Text(0) == nullptr) return Answer{EXPORT(LogOutVPN)(nullptr)};
         const unsigned limit = r.Number(0);
         return Answer{EXPORT(LogOutVPN)(&limit)};
     }},
    // milliseconds
    {"GetVPNStatus", [](R r) { return Answer{EXPORT(GetVPNStatus)(r.Number(0))}; }},
    {"GetVPNRunFlag", [](R) { return Answer{EXPORT(GetVPNRunFlag)()}; }},
    // buffer size -> buffer
    {"GetAllMemInfo", [](R r) { return FillBuffer(r.Number(0), EXPORT(GetAllMemInfo)); }},
    // buffer size -> buffer
    {"GetConnectedMemsInfo", [](R r) { return FillBuffer(r.Number(0), EXPORT(GetConnectedMemsInfo)); }},
    // level
    {"SetVPNDebugLevel",
     [](R r) {
         EXPORT(SetVPNDebugLevel)(r.Number(0));
         return Answer{};
     }},

    // port. What arrives is written as "datagram" lines.
    {"CreateVeltoSocket",
     [](R r) {
         CVeltoSocket* socket = nullptr;
         const int result = EXPORT(CreateVeltoSocket)(&socket, r.Number(0));
         if (result == 1) {
             delete std::exchange(PortOf(r).socket, socket);  // one of an earlier login
             socket->SetReceiver(&PortOf(r).receiver);
         }
         return Answer{result};
     }},
    // port, user, data
    {"Send",
     [](R r) {
         const std::string& data = r.arguments.at(2).value();
         return Answer{PortOf(r).socket->Send(r.Text(1), data.data(), static_cast<int>(data.size()))};
     }},
    // port
    {"Close",
     [](R r) {
         std::exchange(PortOf(r).socket, nullptr)->Close();
         return Answer{};
     }},

    // port, user. Asks for the status and the members, and opens, uses and deletes a socket, until StopCalling.
    {"KeepCalling", [](R r) { return Answer{KeepCalling(r.Number(0), r.Text(1))}; }},
    {"StopCalling", [](R) { return Answer{keepCalling.exchange(false)}; }},
    // The result counts what arrived at the sockets of KeepCalling.
    {"DatagramsHeard", [](R) { return Answer{datagramsHeard}; }},

    // -> version
    {"GetCoreVersion",
     [](R) { return FillBuffer(6, [](char* buffer, int) { return EXPORT(GetCoreVersion)(buffer); }); }},
    // -> status
    {"GetPopStatus",
     [](R) {
         int status = -1;
         const int result = EXPORT(GetPopStatus)(&status);
         return Answer{result, {std::to_string(status)}};
     }},
    // seed, key -> nonce, digest
    {"GetEncryptPair",
     [](R r) {
         Buffer nonce(43);
         Buffer digest(33);
         const int result = EXPORT(GetEncryptPair)(r.Text(0), r.Text(1), nonce.Data(), digest.Data());
         return Answer{result, {nonce.Text(), digest.Text()}};
     }},
    {"SetFirstLoginFlag",
     [](R) {
         EXPORT(SetFirstLoginFlag)();
         return Answer{};
     }},
    // registry path -> server port, listen port
    {"GetLocalListenPort",
     [](R r) {
         int serverPort = -1;
         int listenPort = -1;
         EXPORT(GetLocalListenPort)(r.Text(0), &serverPort, &listenPort);
         return Answer{0, {std::to_string(serverPort), std::to_string(listenPort)}};
     }},
    // -> status, description, last error, lines...
    {"GetUPNPPortMapping",
     [](R) {
         UPNPMappingResult listing;
         const int result = EXPORT(GetUPNPPortMapping)(&listing);
         Answer answer{result, {std::to_string(listing.status), listing.description, listing.lastError}};
         answer.texts.insert(answer.texts.end(), listing.lines.begin(), listing.lines.end());
         return answer;
     }},

    // The result is the number of bytes in use on the heap, or 0 under a sanitizer's allocator.
    {"HeapInUse", [](R) { return Answer{static_cast<long>(mallinfo2().uordblks + mallinfo2().hblkhd)}; }},
    // milliseconds. Keeps a callback busy.
    {"Sleep",
     [](R r) {
         std::this_thread::sleep_for(std::chrono::milliseconds(r.Number(0)));
         return Answer{};
     }},
    // user id. Every thread loses root's rights, or with 0 has them back.
    {"SetUser", [](R r) { return Answer{seteuid(r.Number(0))}; }},
    // The process will leave main without a logout.
    {"Abandon",
     [](R) {
         abandoned = true;
         return Answer{};
     }},
    {"Unload",
     [](R) {
         abandoned = true;
         return Answer{dlclose(library)};
     }},
};

}  // namespace

void LoadLibrary(const char* path) {
    library = dlopen(path, RTLD_NOW);
    if (library == nullptr) Fail(dlerror());
}

void Run(const Request& request) {
    const auto command = kCommands.find(request.command);
    if (command == kCommands.end()) Fail("unknown command");
    Answer answer = command->second(request);
    answer.texts.insert(answer.texts.begin(), std::to_string(answer.result));
    WriteLine("answer", request.number, answer.texts);
}

void RunInNextCallback(const Request& request) {
    const std::scoped_lock lock(mutex);
    callbackRequest = request;
}

void CleanUp() {
    keepCalling = false;
    if (abandoned) return;
    EXPORT(VPNLogOut)();
    std::for_each(slots.begin() + 1, slots.end(), Release);
    const std::scoped_lock lock(mutex);
    for (auto& [number, port] : ports) delete std::exchange(port.socket, nullptr);
}

}  // namespace frontend
