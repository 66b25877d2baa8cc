// A front end for the lab: it calls the library's exports as the lines on its standard input say.

#include <cstdio>
#include <thread>

#include "Channel.h"
#include "Commands.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: velto-frontend LIBRARY\n", stderr);
        return 2;
    }
    frontend::OpenChannel();
    // ThreadSanitizer starts a thread of its own along with the first. It must not count as one of the library's.
    std::thread([] {}).join();
    frontend::LoadLibrary(argv[1]);

    std::vector<std::jthread> threads;
    while (const auto request = frontend::ReadRequest()) {
        if (request->where == "thread") {
            threads.emplace_back(frontend::Run, *request);
        } else if (request->where == "callback") {
            frontend::RunInNextCallback(*request);
        } else {
            frontend::Run(*request);
        }
    }
    frontend::CleanUp();  // before the threads are joined: the logout ends a VPNLogIn that still waits
}
