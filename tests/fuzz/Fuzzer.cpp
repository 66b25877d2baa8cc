#include "Fuzzer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/Sandbox.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    if (std::getenv("VELTO_ISOLATED") != nullptr) return 0;
    std::fputs("A fuzzer opens sockets and edits routes. Start it with tests/fuzz/run.sh or scripts/isolate.sh.\n",
               stderr);
    std::_Exit(EXIT_FAILURE);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velto::test::Fuzz({reinterpret_cast<const char*>(data), size});

    if (testing::Test::HasFailure()) {
        const testing::TestResult& result = testing::UnitTest::GetInstance()->ad_hoc_test_result();
        for (int i = 0; i < result.total_part_count(); ++i) std::cerr << result.GetTestPartResult(i);
        std::abort();
    }
    // The log lies in memory.
    static const std::string log = velto::test::ProgramFolder() / "STUN.LOG";
    truncate(log.c_str(), 0);
    return 0;
}
