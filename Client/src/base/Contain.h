#pragma once

#include <cxxabi.h>

namespace velto {

/// Runs work at the border between the library and the front end, where no exception may pass. False when it threw.
template <class Work>
bool Contain(Work&& work) {
    try {
        work();
        return true;
    } catch (const abi::__forced_unwind&) {
        // A thread that is being cancelled must be let go.
        throw;
    } catch (...) {
        return false;
    }
}

}  // namespace velto
