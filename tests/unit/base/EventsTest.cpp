#include <gmock/gmock.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <deque>

#include "base/CTimerQueue.h"
#include "base/WinEventHandler.h"
#include "support/Sandbox.h"
#include "support/VirtualClock.h"

namespace velto {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

/// Two connected descriptors that keep packet boundaries, as the adapter does.
struct Channel {
    Channel() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, ends), 0);
        near = platform::Descriptor(ends[0]);
        far = platform::Descriptor(ends[1]);
    }
    void Put(std::string_view bytes) const { EXPECT_GT(write(far.Get(), bytes.data(), bytes.size()), 0); }
    bool Take() const {
        char byte = 0;
        return read(far.Get(), &byte, 1) > 0;
    }

    platform::Descriptor near;
    platform::Descriptor far;
};

struct CountedPacket : CPacketBuffer {
    CountedPacket() {
        push_back("packet");
        ++alive;
    }
    ~CountedPacket() override { --alive; }
    static inline int alive = 0;
};

class Events : public testing::Test {
protected:
    void Pass(int times = 1) {
        while (times-- > 0) events.WaitAndDispatch(lock, 1ms);
    }
    void RegisterEndlessWriter(const Channel& channel) {
        events.RegisterHandle(
            channel.near.Get(), HandleKind::File, kWriteEvent, nullptr, [this](auto) { ++written; },
            [] { return std::make_unique<CountedPacket>(); });
    }

    std::recursive_mutex lock;
    WinEventHandler events;
    int written = 0;
};

TEST_F(Events, AWaitEndsWhenADescriptorIsReadyAndHoldsNoLock) {
    const Channel channel;
    std::vector<std::string> read;
    events.RegisterHandle(
        channel.near.Get(), HandleKind::File, kReadEvent,
        [&](CBiDirectionString* buffer) { read.emplace_back(buffer->View()); }, nullptr, nullptr);
    Pass();
    const std::jthread other([&] {
        std::this_thread::sleep_for(50ms);
        const std::lock_guard held(lock);
        channel.Put("a longer first");
        channel.Put("second");
    });
    events.WaitAndDispatch(lock, 60s);
    EXPECT_THAT(read, ElementsAre("a longer first"));
    Pass(2);
    EXPECT_THAT(read, ElementsAre("a longer first", "second"));
}

TEST_F(Events, AFileThatIsAlwaysReadyDoesNotStarveTheSocket) {
    const Channel file;
    const Channel socket;
    std::string heard;
    RegisterEndlessWriter(file);
    events.RegisterSocket(
        socket.near.Get(),
        [&](auto) {
            for (char c = 0; read(socket.near.Get(), &c, 1) == 1;) heard += c;
        },
        nullptr, kReadEvent);
    socket.Put("x");
    Pass();
    EXPECT_EQ(written, 1);
    EXPECT_EQ(heard, "x");
}

TEST_F(Events, APacketIsFreedWhenItsWriteFailsOrItsHandleGoes) {
    Channel channel;
    RegisterEndlessWriter(channel);
    while (CountedPacket::alive == 0) Pass();
    const int beforeRoom = written;
    while (channel.Take()) continue;
    Pass();
    EXPECT_EQ(written, beforeRoom + 1) << "the blocked write completes";

    while (CountedPacket::alive == 0) Pass();
    events.Unregister(channel.near.Get());
    EXPECT_EQ(CountedPacket::alive, 0);

    written = 0;
    RegisterEndlessWriter(channel);
    Pass();
    ASSERT_EQ(CountedPacket::alive, 1);
    // The write in flight fails, and the later ones fail to start.
    std::signal(SIGPIPE, SIG_IGN);
    channel.far = {};
    Pass(3);
    EXPECT_EQ(CountedPacket::alive, 0);
    EXPECT_EQ(written, 0);
}

TEST_F(Events, ACallbackMayReplaceItsOwnAndOtherRegistrations) {
    const Channel first, second, third;
    std::string calls;
    const auto watch = [&](const Channel& channel, std::function<void()> onRead) {
        channel.Put("x");
        events.RegisterHandle(
            channel.near.Get(), HandleKind::File, kReadEvent, [onRead](auto) { onRead(); }, nullptr, nullptr);
    };
    watch(first, [&] {
        events.Unregister(first.near.Get());
        events.Unregister(second.near.Get());
        watch(third, [&] { calls += '3'; });
        calls += '1';
    });
    watch(second, [&] { calls += '2'; });
    Pass(3);
    EXPECT_EQ(calls, "13");
}

TEST_F(Events, TheTwentyFirstEventIsRefusedAndTheOthersKeepWorking) {
    const std::deque<Channel> channels(21);
    int calls = 0;
    for (const Channel& channel : channels) {
        channel.Put("x");
        events.RegisterSocket(
            channel.near.Get(), [&](auto) { ++calls; }, nullptr, kReadEvent);
    }
    Pass();
    EXPECT_EQ(calls, 20);
    EXPECT_THAT(test::ReadLog(), HasSubstr("There is no room in handle array\n"));
    events.Reset();
    Pass();
    EXPECT_EQ(calls, 20);
}

class Timers : public testing::Test {
protected:
    int Add(std::chrono::milliseconds interval, char mark, TimerKind kind) {
        return timers.AddTimer(
            interval, [this, mark] { fired += mark; }, kind);
    }
    std::string After(std::chrono::milliseconds time) {
        clock.Advance(time);
        timers.RunOnce();
        return std::exchange(fired, "");
    }

    test::VirtualClock clock;
    CTimerQueue timers;
    std::string fired;
};

TEST_F(Timers, FireStrictlyAfterTheirIntervalWithoutCatchingUp) {
    EXPECT_EQ(Add(0ms, 'x', TimerKind::Periodic), -1);
    EXPECT_EQ(Add(100ms, 'p', TimerKind::Periodic), 1);
    EXPECT_EQ(Add(100ms, 'o', TimerKind::OneShot), 2);
    EXPECT_EQ(After(100ms), "");
    EXPECT_EQ(After(1ms), "po");
    EXPECT_EQ(After(1000ms), "p");
    EXPECT_EQ(After(1ms), "");
    EXPECT_EQ(After(-5000ms), "p") << "the clock was set back";
}

TEST_F(Timers, ACallbackMayAddAndDeleteTimersAndWhatTheyHoldGoesWithThem) {
    const auto record = std::make_shared<int>();
    timers.AddTimer(
        10ms,
        [&, record] {
            timers.DeleteTimer(1);
            timers.DeleteTimer(2);
            Add(10ms, 'n', TimerKind::OneShot);
        },
        TimerKind::Periodic);
    timers.AddTimer(
        10ms, [&, record] { fired += 'd'; }, TimerKind::OneShot);
    timers.AddTimer(
        1h, [record] {}, TimerKind::OneShot);
    EXPECT_EQ(After(11ms), "");
    EXPECT_EQ(After(11ms), "n");
    EXPECT_EQ(record.use_count(), 2);
    timers.Clear();
    EXPECT_EQ(record.use_count(), 1);
}

TEST_F(Timers, ASlowOneLeavesTheRestForTheNextRun) {
    timers.AddTimer(
        10ms, [&] { clock.Advance(20ms); }, TimerKind::OneShot);
    Add(10ms, 'b', TimerKind::OneShot);
    clock.Advance(11ms);
    EXPECT_EQ(timers.RunOnce(), 1);
    EXPECT_EQ(fired, "");
    EXPECT_EQ(timers.RunOnce(), 0);
    EXPECT_EQ(fired, "b");
}

}  // namespace
}  // namespace velto
