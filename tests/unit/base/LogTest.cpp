/*
 * Runs the log in a sandbox and compares the whole log file with the expected text, so a missing,
 * extra or torn byte fails. The fixture fixes the time zone and holds a virtual clock, which makes
 * the banner's time predictable. Debug lines depend on a switch in a small shared block named
 * after the process id; the tests flip it from inside and outside, make it impossible to create,
 * and look at what killed and forked processes leave behind.
 */
#include "base/Log.h"

#include <gmock/gmock.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <set>
#include <sstream>
#include <thread>

#include "base/Text.h"
#include "support/ChildProcess.h"
#include "support/Sandbox.h"
#include "support/VirtualClock.h"

// The log does some things once in a process, so each of these tests needs a process of its own.
namespace velto {
namespace {

using test::ChildProcess;

// The time is local: 22:13:20 UTC is 23:13:20 in the zone that the fixture sets.
const std::string kBanner =
    "\n\n\n*******************New log start time: 11/14/23 23:13:20  ********************\n\n\n";

// The filter loads the system call's number; if it is exit_group the jump goes on to ALLOW,
// otherwise it skips one step to KILL_PROCESS. A filter cannot be taken off again, so call this
// only in a child process.
bool ForbidSystemCallsButExit() {
    sock_filter steps[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    const sock_fprog filter{std::size(steps), steps};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

class Log : public testing::Test {
protected:
    Log() {
        // POSIX counts the offset westward, so CET-1 is one hour ahead of UTC. Without tzset the C
        // library may keep the zone it has already read.
        setenv("TZ", "CET-1", 1);
        tzset();
    }

    // The backslash is an ordinary character of the file name here, not a folder separator.
    static std::string SwitchFile(pid_t process) { return Format("/run/velto-shm/Global\\%d_enabledebug", process); }

    const std::filesystem::path file_ = test::ProgramFolder() / "STUN.LOG";
    test::VirtualClock clock_;
};

TEST_F(Log, BeginsWithOneBannerAndCutsLongLines) {
    LogAlways("%s|", "first");
    LogAlways("%s", std::string(3000, 'x').c_str());
    EXPECT_EQ(test::ReadLog(), kBanner + "first|" + std::string(2047, 'x'));
}

TEST_F(Log, IsEmptiedOnlyWhenItIsOverTheLimitAtTheFirstLine) {
    constexpr std::size_t kLimit = 10'485'760;
    for (const auto& [before, kept] : {std::pair(kLimit, kLimit), std::pair(kLimit + 1, std::size_t{0})}) {
        test::WriteFile(file_, std::string(before, 'o'));
        // Each size needs a fresh child, as the size is checked only at a process's first line. In
        // the first case "a" and the banner push the file past the limit, yet "b" must not empty
        // it.
        ASSERT_EQ(ChildProcess([] { return LogAlways("a") + LogAlways("b"); }).Wait(), 0);
        EXPECT_EQ(file_size(file_), kept + kBanner.size() + 2);
    }
}

TEST_F(Log, LinesOfSeveralThreadsNeverInterleave) {
    // The number and 2000 equal letters identify a line, so a piece of another writer's line
    // inside it makes a text that is not among the expected ones.
    const auto line = [](int writer, int number) { return std::to_string(number) + std::string(2000, 'a' + writer); };
    constexpr int kWriters = 8;
    constexpr int kLines = 200;
    {
        std::vector<std::jthread> writers;
        for (int writer = 0; writer < kWriters; ++writer) {
            writers.emplace_back([&line, writer] {
                for (int number = 0; number < kLines; ++number) LogAlways("%s\n", line(writer, number).c_str());
            });
        }
    }

    const std::string log = test::ReadLog();
    ASSERT_TRUE(log.starts_with(kBanner));
    std::istringstream lines(log.substr(kBanner.size()));
    std::set<std::string> seen;
    for (std::string text; std::getline(lines, text);) seen.insert(text);
    ASSERT_EQ(seen.size(), kWriters * kLines);
    // Index 1599, for example, stands for writer 7 and number 199.
    for (int i = 0; i < kWriters * kLines; ++i) ASSERT_TRUE(seen.contains(line(i / kLines, i % kLines)));
}

TEST_F(Log, DebugLinesFollowTheLevelAndTurningThemOnWritesOneBanner) {
    LogDebug("before\n");
    SwitchDebugLog(true);
    SwitchDebugLog(true);
    LogDebug("during\n");
    SwitchDebugLog(false);
    LogDebug("after\n");
    EXPECT_EQ(test::ReadLog(), kBanner + "during\n");
}

TEST_F(Log, TheMarkerFileCountsOnceAtTheFirstDebugLine) {
    test::WriteFile(test::StateFolder() / "EnableDebug", "");
    LogDebug("marked\n");
    // The marker turned the debug lines on without a banner; once they are switched off, the file
    // that still lies there must not turn them on again.
    SwitchDebugLog(false);
    LogDebug("switched off\n");
    EXPECT_EQ(test::ReadLog(), "marked\n");
}

TEST_F(Log, AnotherProcessFlipsTheDebugSwitch) {
    const std::string block = SwitchFile(getpid());
    const auto flip = [&](const char* byte) {
        // Offset 4 is the switch, just after the four bytes of the magic word; notrunc keeps dd
        // from cutting the file there.
        test::Shell(Format("printf '%s' | dd of='%s' bs=1 seek=4 conv=notrunc", byte, block.c_str()));
    };
    LogDebug("before\n");
    EXPECT_EQ(test::ReadFile(block), std::string("\x78\x56\x34\x12\0\0\0\0", 8));
    flip("\\001");
    LogDebug("during\n");
    flip("\\000");
    LogDebug("after\n");
    EXPECT_EQ(test::ReadLog(), "during\n");
}

TEST_F(Log, WithoutASwitchBlockEveryDebugLineIsWritten) {
    // A read-only mount stops even root from creating the block.
    test::Shell("mkdir /run/velto-shm && mount -t tmpfs -o ro,mode=700 tmpfs /run/velto-shm");
    LogDebug("written\n");
    EXPECT_EQ(test::ReadLog(), "written\n");
}

TEST_F(Log, ADebugLineThatIsOffIsNotFormattedAndMakesNoSystemCall) {
    ChildProcess child([] {
        // The once-only work needs system calls, so it has to be done before the filter is in
        // place.
        LogDebug("the first line opens the switch\n");
        if (!ForbidSystemCallsButExit()) return 1;
        // Formatting this would crash.
        LogDebug("%s", reinterpret_cast<const char*>(1));
        // An ordinary return would run exit handlers, whose system calls the filter would punish
        // by killing the child.
        syscall(SYS_exit_group, 0);
        return 2;
    });
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(Log, AForkedChildHasASwitchOfItsOwnAndNoneOutlivesItsProcess) {
    LogDebug("parent\n");
    ChildProcess killed([] { return LogDebug("first child\n") + pause(); });
    const std::string leftOver = SwitchFile(killed.Id());
    ASSERT_TRUE(test::Eventually([&] { return std::filesystem::exists(leftOver); }));
    killed.Kill();

    ASSERT_EQ(ChildProcess([] { return LogDebug("second child\n"); }).Wait(), 0);
    // Only the parent's block may remain: the killed child could not remove its own, and the
    // second child has come and gone.
    EXPECT_EQ(test::Shell("ls -d /run/velto-shm/*"), SwitchFile(getpid()) + "\n");
}

}  // namespace
}  // namespace velto
