#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Tests open sockets and edit routes, so a test program that was started on the machine's own network starts
// itself again in a namespace.
int main(int argc, char** argv) {
    if (std::getenv("VELTO_ISOLATED") == nullptr) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        std::vector<const char*> command{VELTO_ISOLATE, "--own-folder", self.c_str()};
        command.insert(command.end(), argv + 1, argv + argc + 1);
        execv(command.front(), const_cast<char**>(command.data()));
        std::perror(VELTO_ISOLATE);
        return EXIT_FAILURE;
    }
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
