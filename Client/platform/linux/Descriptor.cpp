#include "platform/Descriptor.h"

#include <unistd.h>

namespace platform {

bool CloseHandle(Handle handle) {
    return close(handle) == 0;
}

}  // namespace platform
