/*
 * Covers the shared blocks through which processes see each other's run counter and debug switch.
 * A block is a file in a private folder, and the tests inspect that file from outside while
 * objects in this process or in children open, write and close it. They follow a block's life
 * through exit, fork and kill, and check which folder is used for root and for ordinary users.
 * Several tests let a different user create the names first and then expect the owner's blocks to
 * work regardless.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "base/CRunMonitorMem.h"
#include "base/CSharedMemInt.h"
#include "base/Log.h"
#include "base/Text.h"
#include "support/ChildProcess.h"
#include "support/Sandbox.h"

namespace velto {
namespace {

using platform::MappingAccess;
using std::filesystem::exists;
using test::ChildProcess;
using Namespace = CSharedMemInt::Namespace;

/// Where root's blocks lie, as these tests run as root.
const std::filesystem::path kBlockFolder = "/run/velto-shm";
const std::filesystem::path kMonitorFile = kBlockFolder / "Global\\TarnwellVPNRunMonitor";
constexpr uid_t kStranger = 12345;

/// The body's result in a child that has become the user.
int AsUser(uid_t user, const std::function<int()>& body) {
    // The group must change first, since a process that has given up root may no longer change it.
    // The step cannot be undone, hence the child; 99 tells a failed change from the body's own
    // results.
    return ChildProcess([&] { return setgid(user) == 0 && setuid(user) == 0 ? body() : 99; }).Wait();
}

TEST(RunMonitor, AnotherProcessSeesTheCounterAdvanceAndWrap) {
    // Prints the file's four bytes as one hexadecimal word in the machine's byte order.
    const auto watched = [] { return test::Shell("od -An -tx4 '" + kMonitorFile.string() + "'"); };
    RunMonitor().Advance();
    EXPECT_EQ(watched(), " 00000001\n");
    EXPECT_EQ(test::Shell("stat -c %a /run/velto-shm /run/velto-shm/*Monitor"), "700\n600\n");
    // The counter steps from ffffffef to fffffff0, and the next step goes to 0000ffff instead of
    // fffffff1.
    RunMonitor().Write(0xFFFFFFEF);
    RunMonitor().Advance();
    EXPECT_EQ(watched(), " fffffff0\n");
    RunMonitor().Advance();
    EXPECT_EQ(watched(), " 0000ffff\n");

    // Through a read-only mapping Write and Advance must do nothing, so the counter stays at ffff.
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
        // This first use has to follow the atexit call above. Were the library's clean-up
        // registered earlier, the handler would run before it and still find the file.
        RunMonitor().Write(7);
        return 2;
    });
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(kBlockFolder));
}

TEST(RunMonitor, AForkedChildNeitherTakesTheBlockAwayNorLosesIt) {
    auto parent = std::make_unique<CRunMonitorMem>("TarnwellVPNRunMonitor", MappingAccess::ReadWrite);
    parent->Write(7);
    // The child destroys its inherited copy of the object, which must not remove the name that the
    // parent still uses.
    ASSERT_EQ(ChildProcess([&] { return parent.reset(), 0; }).Wait(), 0);
    EXPECT_TRUE(exists(kMonitorFile));

    // Like a daemon, this child closes its inherited descriptors and lives on with the mapping.
    // When the parent then lets go, the block must still be found under its name, with its 7.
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
    // Zero rather than 7 shows that a new block has replaced the one left behind.
    EXPECT_EQ(RunMonitor().Read(), 0U);
    // Four equal bytes read as "AAAA" in either byte order, which proves that the name now leads
    // to the new block.
    RunMonitor().Write(0x41414141);
    EXPECT_EQ(test::ReadFile(kMonitorFile), "AAAA");
}

TEST(RunMonitor, AnotherUsersBlockCountsAsAbsent) {
    test::WriteFile(kMonitorFile, "AAAA");
    // Root could open this file all the same, so it is the owner that makes the block count as
    // absent: writes go nowhere, reads give 0 and the file keeps its bytes.
    ASSERT_EQ(chown(kMonitorFile.c_str(), 12345, 12345), 0);
    RunMonitor().Write(5);
    RunMonitor().Advance();
    EXPECT_EQ(RunMonitor().Read(), 0U);
    EXPECT_EQ(test::ReadFile(kMonitorFile), "AAAA");
}

TEST(SharedBlock, ProcessesThatComeAndGoAtOnceAlwaysMeetInTheNamedBlock) {
    const auto comeAndGo = [] {
        // Both objects close at the end of each round, so one process often removes the name just
        // as another opens it. While a process holds the block, the name must exist.
        for (int round = 0; round < 300; ++round) {
            const CSharedMemInt one(Namespace::Global, "busy", 4);
            const CSharedMemInt other(Namespace::Global, "busy", 4);
            if (one.Data() == nullptr || other.Data() == nullptr || !exists(kBlockFolder / "Global\\busy")) return 1;
        }
        return 0;
    };
    ChildProcess children[] = {ChildProcess(comeAndGo), ChildProcess(comeAndGo), ChildProcess(comeAndGo)};
    for (ChildProcess& child : children) EXPECT_EQ(child.Wait(), 0);
    EXPECT_FALSE(exists(kBlockFolder / "Global\\busy"));
}

TEST(SharedBlock, DataAreClearedUnlessTheMagicWordIsThere) {
    // Eight bytes are the magic word and four bytes of data. The junk lacks the magic word, so the
    // first opener has to clear the data and write the word.
    const auto stranger = platform::CreateFileMapping("Global\\block", 8);
    ASSERT_TRUE(stranger);
    std::memcpy(stranger.value->View(), "junkjunk", 8);

    const CSharedMemInt first(Namespace::Global, "BLOCK", 4);
    EXPECT_EQ(test::ReadFile(kBlockFolder / "Global\\block"), std::string("\x78\x56\x34\x12\0\0\0\0", 8));
    std::memcpy(first.Data(), "abc", 4);
    // The name's case does not matter: BLOCK and Block both lead to the file "block". The magic
    // word is there by now, so the data stay.
    const CSharedMemInt second(Namespace::Global, "Block", 4);
    EXPECT_STREQ(static_cast<const char*>(second.Data()), "abc");
}

TEST(SharedBlock, EitherNamespacePrefersAnExistingLocalBlockToANewGlobalOne) {
    CSharedMemInt local(Namespace::Local, nullptr, 4);
    // A local block's default name ends in the session id, which keeps sessions apart.
    EXPECT_TRUE(exists(kBlockFolder / ("Local\\DefaultSharedMemIntName" + std::to_string(getsid(0)))));
    std::memcpy(local.Data(), "abc", 4);
    CSharedMemInt either(Namespace::Either, "", 4);
    EXPECT_STREQ(static_cast<const char*>(either.Data()), "abc");

    // Both objects hold the local block, so both must close before its name goes and Either has to
    // create a global one.
    local.Close();
    either.Close();
    EXPECT_EQ(either.Data(), nullptr);
    either.Open(Namespace::Either, "", 4);
    EXPECT_EQ(test::Shell("ls /run/velto-shm"), "Global\\DefaultSharedMemIntName\n");
}

TEST(SharedBlock, AnotherUserCannotTakeTheNamesFirst) {
    // Were his blocks absent for us, our debug lines would all be written and our loop would read as paused.
    const std::string names[] = {"Global\\TarnwellVPNRunMonitor", Format("Global\\%d_enabledebug", getpid())};
    // He tries two names in each of two folders. Anyone may write to /dev/shm, but he can neither
    // make the folder under /run nor enter ours, so two files are created.
    const int taken = AsUser(kStranger, [&] {
        mkdir(kBlockFolder.c_str(), 0777);
        int created = 0;
        for (const std::filesystem::path folder : {"/dev/shm", "/run/velto-shm"}) {
            for (const std::string& name : names) {
                const int file = open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
                if (file >= 0) created += close(file) == 0 ? 1 : 0;
            }
        }
        return created;
    });
    ASSERT_EQ(taken, 2) << "only the names in /dev/shm can be had";

    EXPECT_FALSE(IsDebugLogOn());
    RunMonitor().Advance();
    // An absent block would read as 0, so 1 proves that the counter is in a block of our own.
    EXPECT_EQ(RunMonitor().Read(), 1U);
}

TEST(SharedBlock, AnOrdinaryUsersBlocksLieInItsOwnRuntimeFolderElseInItsStateFolder) {
    test::Shell(
        "mkdir -m 755 /run/user /run/user/open && mkdir -m 700 /run/user/12345 /run/user/12346 /run/home && "
        "chown 12345 /run/user/12345 /run/user/open /run/home && chown 12346 /run/user/12346");
    struct Case {
        const char* runtime;  // XDG_RUNTIME_DIR, when set
        const char* state;    // VELTO_HOME
        const char* folder;   // where the block is to be
    };
    const Case cases[] = {
        {"/run/user/12345", "/run/home", "/run/user/12345/velto-shm"},
        {"/run/user/12345/", "/run/home", "/run/user/12345/velto-shm"},
        {nullptr, "/run/home", "/run/home/velto-shm"},
        {"/run/user/12346", "/run/home", "/run/home/velto-shm"},  // another user's
        {"/run/user/open", "/run/home", "/run/home/velto-shm"},   // the user's, but open to others
        {"run/user/12345", "/run/home", "/run/home/velto-shm"},   // relative to wherever the program runs
        {nullptr, "/run/home/new", "/run/home/new/velto-shm"},    // made as the settings would make it
    };
    for (const Case& each : cases) {
        // Runs in a child as the ordinary user, so the environment set for one case does not reach
        // the next. The folder must have mode 700 exactly.
        const auto holdsBlock = [&] {
            setenv("VELTO_HOME", each.state, 1);
            if (each.runtime != nullptr) setenv("XDG_RUNTIME_DIR", each.runtime, 1);
            if (each.runtime == nullptr) unsetenv("XDG_RUNTIME_DIR");
            const CSharedMemInt block(Namespace::Global, "watched", 4);
            struct stat folder {};
            const bool found = block.Data() != nullptr &&
                               exists(std::filesystem::path(each.folder) / "Global\\watched") &&
                               stat(each.folder, &folder) == 0 && (folder.st_mode & 0777) == 0700;
            return found ? 0 : 1;
        };
        EXPECT_EQ(AsUser(kStranger, holdsBlock), 0) << (each.runtime ? each.runtime : "no runtime folder");
        // The child has exited by now: its folder stays, but the block must be gone.
        EXPECT_TRUE(std::filesystem::is_empty(each.folder)) << each.folder;
    }
    EXPECT_FALSE(exists(kBlockFolder));
}

TEST(SharedBlock, AnotherUserCannotTakeTheNamesFirstWhereAUserWithoutARuntimeFolderKeepsThem) {
    test::Shell("mkdir -m 700 /run/home /run/theirs && chown 12345 /run/home && chown 12346 /run/theirs");
    // The pipe holds the user's child back until the other user has tried the names. The child has
    // to be forked first, because one of the names contains its process id.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    ChildProcess user([&] {
        char byte = 0;
        if (setgid(kStranger) != 0 || setuid(kStranger) != 0 || read(go[0], &byte, 1) != 1) return 99;
        setenv("VELTO_HOME", "/run/home", 1);
        // This folder belongs to the other user, so it must be passed over for the state folder.
        setenv("XDG_RUNTIME_DIR", "/run/theirs", 1);
        CRunMonitorMem monitor("TarnwellVPNRunMonitor", MappingAccess::ReadWrite);
        monitor.Advance();
        const bool counts = monitor.Read() == 1 && exists("/run/home/velto-shm/Global\\TarnwellVPNRunMonitor");
        return !IsDebugLogOn() && counts ? 0 : 1;
    });

    // The other user makes the names in the folder that the user's environment names, and tries the state folder.
    const std::string names[] = {"Global\\TarnwellVPNRunMonitor", Format("Global\\%d_enabledebug", user.Id())};
    const int taken = AsUser(kStranger + 1, [&] {
        int created = 0;
        for (const std::filesystem::path folder : {"/run/theirs/velto-shm", "/run/home/velto-shm"}) {
            mkdir(folder.c_str(), 0777);
            for (const std::string& name : names) {
                const int file = open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
                if (file >= 0) created += close(file) == 0 ? 1 : 0;
            }
        }
        return created;
    });
    ASSERT_EQ(taken, 2) << "only the names in the other user's own folder can be had";
    ASSERT_EQ(write(go[1], "!", 1), 1);
    EXPECT_EQ(user.Wait(), 0);
}

}  // namespace
}  // namespace velto
