#include "base/CSharedMemInt.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/Text.h"
#include "platform/Process.h"

namespace velto {
namespace {

constexpr std::uint32_t kMagic = 0x12345678;

const char* NameOrDefault(const char* name) {
    return IsNullOrEmpty(name) ? "DefaultSharedMemIntName" : name;
}

/// An existing block under any of the names is preferred to a new one.
std::unique_ptr<platform::FileMapping> OpenOrCreate(const std::vector<std::string>& names, std::size_t size) {
    for (const std::string& name : names) {
        auto opened = platform::OpenFileMapping(name, size, platform::MappingAccess::ReadWrite);
        if (opened) return std::move(opened.value);
    }
    for (const std::string& name : names) {
        auto created = platform::CreateFileMapping(name, size);
        if (created) return std::move(created.value);
    }
    return nullptr;
}

}  // namespace

CSharedMemInt::CSharedMemInt(Namespace space, const char* name, std::size_t dataSize) {
    std::string lowered = OrEmpty(name);
    LowerCaseInPlace(lowered.data());
    Open(space, lowered.c_str(), dataSize);
}

void CSharedMemInt::Open(Namespace space, const char* name, std::size_t dataSize) {
    Close();
    std::vector<std::string> names;
    if (space != Namespace::Local) names.push_back(MakeGlobalName(name));
    if (space != Namespace::Global) names.push_back(MakeLocalName(name));
    mapping_ = OpenOrCreate(names, sizeof kMagic + dataSize);
    if (!mapping_) return;

    auto* words = static_cast<std::uint32_t*>(mapping_->View());
    data_ = words + 1;
    const std::atomic_ref magic(words[0]);
    if (magic != kMagic) {
        std::memset(data_, 0, dataSize);
        magic = kMagic;
    }
}

void CSharedMemInt::Close() {
    data_ = nullptr;
    mapping_.reset();
}

void CSharedMemInt::ReleaseName() {
    if (mapping_) mapping_->ReleaseName();
}

std::string CSharedMemInt::MakeGlobalName(const char* name) {
    return Format("Global\\%s", NameOrDefault(name));
}

std::string CSharedMemInt::MakeLocalName(const char* name) {
    return Format("Local\\%s%u", NameOrDefault(name), platform::ProcessIdToSessionId(platform::GetCurrentProcessId()));
}

}  // namespace velto
