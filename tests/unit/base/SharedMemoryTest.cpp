#include <gtest/gtest.h>

#include <cstring>

#include "base/CRunMonitorMem.h"
#include "base/CSharedMemInt.h"
#include "support/ChildProcess.h"
#include "support/Sandbox.h"

namespace velto {
namespace {

using platform::MappingAccess;
using std::filesystem::exists;
using test::ChildProcess;
using Namespace = CSharedMemInt::Namespace;

const std::filesystem::path kMonitorFile = "/dev/shm/Global\\TarnwellVPNRunMonitor";

TEST(RunMonitor, AnotherProcessSeesTheCounterAdvanceAndWrap) {
    const auto watched = [] { return test::Shell("od -An -tx4 '" + kMonitorFile.string() + "'"); };
    RunMonitor().Advance();
    EXPECT_EQ(watched(), " 00000001\n");
    EXPECT_EQ(test::Shell("stat -c %a /dev/shm/*Monitor"), "600\n");
    RunMonitor().Write(0xFFFFFFEF);
    RunMonitor().Advance();
    EXPECT_EQ(watched(), " fffffff0\n");
    RunMonitor().Advance();
    EXPECT_EQ(watched(), " 0000ffff\n");

    CRunMonitorMem reader("TarnwellVPNRunMonitor", MappingAccess::Read);
    reader.Write(1);
    reader.Advance();
    EXPECT_EQ(reader.Read(), 0xFFFFU);
}

TEST(RunMonitor, AtExitTheNameGoesButTheCounterStaysUsable) {
    ChildProcess host([] {
        // Handlers run last to first, so this one stands for a thread that still runs after the library's.
        std::atexit([] {
            RunMonitor().Advance();
            _exit(RunMonitor().Read() == 8 && !exists(kMonitorFile) ? 0 : 1);
        });
        RunMonitor().Write(7);
        return 2;
    });
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_TRUE(std::filesystem::is_empty("/dev/shm"));
}

TEST(RunMonitor, AForkedChildNeitherTakesTheBlockAwayNorLosesIt) {
    auto parent = std::make_unique<CRunMonitorMem>("TarnwellVPNRunMonitor", MappingAccess::ReadWrite);
    parent->Write(7);
    ASSERT_EQ(ChildProcess([&] { return parent.reset(), 0; }).Wait(), 0);
    EXPECT_TRUE(exists(kMonitorFile));

    ChildProcess daemon([] {
        closefrom(STDERR_FILENO + 1);
        return pause();
    });
    parent.reset();
    EXPECT_EQ(RunMonitor().Read(), 7U);
}

TEST(RunMonitor, TheBlockOfAKilledProcessIsNotTakenOver) {
    ChildProcess killed([] {
        RunMonitor().Write(7);
        return raise(SIGKILL);
    });
    ASSERT_EQ(killed.Wait(), -1);
    ASSERT_TRUE(exists(kMonitorFile));
    EXPECT_EQ(RunMonitor().Read(), 0U);
    RunMonitor().Write(0x41414141);
    EXPECT_EQ(test::ReadFile(kMonitorFile), "AAAA");
}

TEST(RunMonitor, AnotherUsersBlockCountsAsAbsent) {
    test::WriteFile(kMonitorFile, "AAAA");
    ASSERT_EQ(chown(kMonitorFile.c_str(), 12345, 12345), 0);
    RunMonitor().Write(5);
    RunMonitor().Advance();
    EXPECT_EQ(RunMonitor().Read(), 0U);
    EXPECT_EQ(test::ReadFile(kMonitorFile), "AAAA");
}

TEST(SharedBlock, ProcessesThatComeAndGoAtOnceAlwaysMeetInTheNamedBlock) {
    const auto comeAndGo = [] {
        for (int round = 0; round < 300; ++round) {
            const CSharedMemInt one(Namespace::Global, "busy", 4);
            const CSharedMemInt other(Namespace::Global, "busy", 4);
            if (one.Data() == nullptr || other.Data() == nullptr || !exists("/dev/shm/Global\\busy")) return 1;
        }
        return 0;
    };
    ChildProcess children[] = {ChildProcess(comeAndGo), ChildProcess(comeAndGo), ChildProcess(comeAndGo)};
    for (ChildProcess& child : children) EXPECT_EQ(child.Wait(), 0);
    EXPECT_FALSE(exists("/dev/shm/Global\\busy"));
}

TEST(SharedBlock, DataAreClearedUnlessTheMagicWordIsThere) {
    const auto stranger = platform::CreateFileMapping("Global\\block", 8);
    ASSERT_TRUE(stranger);
    std::memcpy(stranger.value->View(), "junkjunk", 8);

    const CSharedMemInt first(Namespace::Global, "BLOCK", 4);
    EXPECT_EQ(test::ReadFile("/dev/shm/Global\\block"), std::string("\x78\x56\x34\x12\0\0\0\0", 8));
    std::memcpy(first.Data(), "abc", 4);
    const CSharedMemInt second(Namespace::Global, "Block", 4);
    EXPECT_STREQ(static_cast<const char*>(second.Data()), "abc");
}

TEST(SharedBlock, EitherNamespacePrefersAnExistingLocalBlockToANewGlobalOne) {
    CSharedMemInt local(Namespace::Local, nullptr, 4);
    EXPECT_TRUE(exists("/dev/shm/Local\\DefaultSharedMemIntName" + std::to_string(getsid(0))));
    std::memcpy(local.Data(), "abc", 4);
    CSharedMemInt either(Namespace::Either, "", 4);
    EXPECT_STREQ(static_cast<const char*>(either.Data()), "abc");

    local.Close();
    either.Close();
    EXPECT_EQ(either.Data(), nullptr);
    either.Open(Namespace::Either, "", 4);
    EXPECT_EQ(test::Shell("ls /dev/shm"), "Global\\DefaultSharedMemIntName\n");
}

}  // namespace
}  // namespace velto
