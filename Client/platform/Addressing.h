#pragma once

#include <string>
#include <vector>

#include "platform/Adapters.h"
#include "platform/Errors.h"

/// Switching and addressing one adapter, named by its index.
namespace platform {

struct IP_ADAPTER_INDEX_MAP {
    int index = 0;
    std::string name;
};

enum class AdminStatus { Up = 1, Down = 2 };

struct MIB_IFROW {
    int index = 0;
    std::uint32_t mtu = 0;
    AdminStatus adminStatus = AdminStatus::Down;
};

/// Names one address of one adapter.
struct AddressContext {
    int index = 0;
    AdapterAddress address;
};

Result<std::vector<IP_ADAPTER_INDEX_MAP>> GetInterfaceInfo();

Result<MIB_IFROW> GetIfEntry(int index);
/// Only the admin status is set.
Error SetIfEntry(const MIB_IFROW& row);

/// Forgets the hardware addresses of the adapter's neighbours.
Error FlushIpNetTable(int index);

/// For the virtual adapter: its MAC becomes 00:00 and the address, since that is where members send its frames and
/// the system discards frames for any other MAC.
Result<AddressContext> AddIPAddress(const AdapterAddress& address, int index);
Error DeleteIPAddress(const AddressContext& context);

}  // namespace platform
