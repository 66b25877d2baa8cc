// Datagrams into an online client's socket. Each line of the input is one event, named by its first letter:
//
//   s, m, x   the server, the member or a stranger sends. The next letter says how the rest of the line is wrapped:
//               U, R, D, S, A   in a frame of that type        E   encrypted with the member's key, in a data frame
//               L               in slices, "*" made long       anything else: not at all
//             $1 to $4 stand for the client's numbers in its key agreement with zoe, $5 to $8 for those with bob.
//   n         the same for a stranger at a private address
//   t, q      so many seconds pass, while the others acknowledge (t) or are quiet (q)
//   u         the front end sends the rest of the line to the member that it names up to a ";"
//   i         the index server lists the members       v   the log becomes verbose
//
// Whatever the member and the strangers send, the client must stay online with its address.
//
// A login is slow, so an input takes over the client of the one before, with the members forgotten. A finding that
// does not come again from its input alone needs the timers or the resends that earlier inputs left.

#include <algorithm>

#include "Fuzzer.h"
#include "OnlineClient.h"
#include "base/Text.h"
#include "support/Sandbox.h"

namespace velto::test {
namespace {

constexpr int kMostEvents = 40;
constexpr int kMostSeconds = 40;
constexpr int kUserPort = 10;

class Script final : CVeltoReceiver {
public:
    Script() { net_.client->OpenUserPort(kUserPort)->Set(this); }

    /// False when the client is of no use to another input.
    bool Play(std::string_view input) {
        serverTookPart_ = false;
        secondsLeft_ = kMostSeconds;
        net_.client->SetDebugLevel(0);
        net_.client->SetConnectedMembers({});
        net_.MeetZoeAnew();
        for (int count = 0; count < kMostEvents && !input.empty(); ++count) Act(TakeUntil(input, "\n"));
        Settle();
        EXPECT_TRUE(serverTookPart_ || net_.IsOnlineAsBefore());
        return net_.IsOnlineAsBefore() && !wasQuiet_ && !loggedInAgain_;
    }

private:
    int OnReceive(const char* sourceUser, const char* data, int length, int /*flags*/) override {
        received_ = sourceUser + std::string(data, length);
        return 0;
    }

    void Act(std::string_view line) {
        switch (TakeByte(line)) {
            case 's':
                serverTookPart_ = true;
                return Send(net_.server, line);
            case 'm':
                return Send(net_.member, line);
            case 'x':
                return Send(net_.stranger, line);
            case 'n':
                return Send(neighbour_, line);
            case 't':
                return Wait(DecimalValue(line), /*quiet=*/false);
            case 'q':
                serverTookPart_ = wasQuiet_ = true;
                return Wait(DecimalValue(line), /*quiet=*/true);
            case 'u': {
                const std::string peer(TakeUntil(line, ";"));
                net_.client->SendUsrData(kUserPort, peer.c_str(), line);
                return net_.Step();
            }
            case 'i':
                return net_.client->SetConnectedMembers({{"10.9.0.7", "zoe"}, {"10.9.0.8", "bob"}});
            case 'v':
                return net_.client->SetDebugLevel(2);
            default:
                return;
        }
    }

    void Send(const UdpPeer& peer, std::string_view line) {
        const char wrapping = static_cast<char>(TakeByte(line));
        const std::string body = WithKeyNumbers(line);
        if (wrapping == 'L') {
            SendSlices(peer, body);
        } else if (wrapping == 'E') {
            peer.SendDatagram(Frame(0, 'D', Encrypted(body)));
        } else if (std::string_view("URDSA").find(wrapping) != std::string_view::npos) {
            peer.SendDatagram(Frame(++sequence_, wrapping, body));
        } else {
            peer.SendDatagram(body);
        }
        net_.Step();
        if (net_.client->Status() != ONLINE_STATUS) AwaitNextLogin();
    }

    std::string WithKeyNumbers(std::string_view line) const {
        std::string text(line);
        if (text.find('$') == std::string::npos) return text;
        char digit = '0';
        for (const char* name : {"zoe", "bob"}) {
            const auto crypt = net_.Cryptogram(name);
            const KeyTexts mine = crypt ? crypt->Texts() : KeyTexts();
            for (const auto& number : {mine.p, mine.g, mine.ownKey, mine.peerKey}) {
                ReplaceAllSubstrings(text, std::string{'$', ++digit}, number);
            }
        }
        return text;
    }

    void SendSlices(const UdpPeer& peer, std::string body) {
        if (const auto star = body.find('*'); star != std::string::npos) body.replace(star, 1, 2 * kSliceSize, 'a');
        const int count = (static_cast<int>(body.size()) + kSliceSize - 1) / kSliceSize;
        for (int index = 0; index < count; ++index) {
            const std::string slice = body.substr(index * kSliceSize, kSliceSize);
            peer.SendDatagram(Frame(++sequence_, 'S', Format("%03d;%03d;", index, count) + slice + ';'));
        }
    }

    /// The line is the declared length, ";" and the frame.
    std::string Encrypted(std::string_view line) const {
        const std::string length(TakeUntil(line, ";"));
        CBiDirectionString frame(line.data(), static_cast<int>(line.size()));
        if (auto crypt = net_.Cryptogram("zoe")) {
            frame.push_front(crypt->KeyCheckBytes());
            crypt->EncryptMsg(frame);
        }
        return "zoe;E;" + length + ';' + std::string(frame.View()) + ';';
    }

    /// In leaps of just over the resend interval.
    void Wait(int seconds, bool quiet) {
        seconds = std::clamp(seconds, 0, secondsLeft_);
        secondsLeft_ -= seconds;
        for (int leap = 0; leap < 2 * seconds; ++leap) {
            if (!quiet) net_.Acknowledge();
            net_.Step();
            net_.clock.Advance(410ms);
        }
        if (net_.client->Status() != ONLINE_STATUS) AwaitNextLogin();
    }

    /// Leads the client back to its server, so that the next lines can answer its "Register".
    void AwaitNextLogin() {
        if (std::exchange(loggedInAgain_, true)) return;
        EXPECT_TRUE(Eventually([&] { return !net_.client->IsContactingIndexServer(); }, 50s));
        net_.clock.Advance(41s);
        net_.Step();
    }

    /// Leaves no queue of messages to the server for the next input.
    void Settle() {
        do {
            net_.Step();
        } while (!net_.server.Messages().empty());
        net_.Acknowledge();
    }

    /// Goes on over all clients, as the filter of duplicates does.
    static inline int sequence_ = 0;
    OnlineClient net_;
    UdpPeer neighbour_ = net_.MakePeer("127.0.0.1", 6601);
    std::string received_;
    int secondsLeft_ = 0;
    bool serverTookPart_ = false;
    bool wasQuiet_ = false;
    bool loggedInAgain_ = false;
};

}  // namespace

void Fuzz(std::string_view input) {
    static Script* script = nullptr;
    if (script == nullptr) script = new Script;
    if (!script->Play(input)) delete std::exchange(script, nullptr);
}

}  // namespace velto::test
