#pragma once

#include <memory>
#include <string>

#include "base/IPAndNetmask.h"
#include "hostnet/TapModule.h"

namespace velto {

/// The virtual adapter's device. The adapter exists only while it is open.
class CTapAdapter {
public:
    ~CTapAdapter() { CloseIfOpen(); }

    /// For a closed adapter. 0 when the device is open, even without its address; -1 when not.
    int Open(const IPAndNetmask& address, const std::string& componentId, bool isStatic);
    /// Always 0.
    int Close();
    void CloseIfOpen();

    bool IsOpen() const { return handle_ != platform::kInvalidHandle; }
    platform::Handle GetHandle() const { return handle_; }

private:
    std::unique_ptr<TapModule> module_;
    platform::Handle handle_ = platform::kInvalidHandle;
};

}  // namespace velto
