#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/SharedMemory.h"

namespace velto {

/// A small named block of shared memory: a magic word, then the owner's data, which start as zero bytes.
class CSharedMemInt {
public:
    enum class Namespace { Global = 0, Local = 1, Either = 2 };

    /// Opens the block under the name in lower case.
    CSharedMemInt(Namespace space, const char* name, std::size_t dataSize);

    /// Joins the block or makes it. When neither can be done there are no data.
    void Open(Namespace space, const char* name, std::size_t dataSize);
    void Close();
    /// Close for an exiting process: the name goes, but the data stay valid for threads that still run.
    void ReleaseName();

    /// Null while no block is mapped.
    void* Data() const { return data_; }

    static std::string MakeGlobalName(const char* name);
    static std::string MakeLocalName(const char* name);

private:
    std::unique_ptr<platform::FileMapping> mapping_;
    void* data_ = nullptr;
};

}  // namespace velto
