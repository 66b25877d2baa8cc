#include "hostnet/CTapAdapter.h"

namespace velto {

int CTapAdapter::Open(const IPAndNetmask& address, const std::string& componentId, bool isStatic) {
    auto tap = std::make_unique<TapModule>();
    if (isStatic) tap->RunNetshStaticAddress(address);
    const auto instanceIds = tap->FindTapAdapters(componentId);
    const auto connections = tap->GetNetworkConnections();
    if (instanceIds.empty()) return -1;

    const std::string& first = instanceIds.front();
    handle_ = tap->TapOpenDevice(first, FindConnectionName(connections, first), address, isStatic);
    if (!IsOpen()) return -1;
    module_ = std::move(tap);
    return 0;
}

int CTapAdapter::Close() {
    if (!module_) return 0;
    platform::CancelIo(handle_);
    module_->TapCloseDevice(std::exchange(handle_, platform::kInvalidHandle));
    module_.reset();
    return 0;
}

void CTapAdapter::CloseIfOpen() {
    if (IsOpen()) Close();
}

}  // namespace velto
