#include <velto/velto.h>

#include <string.h>

int main(void) {
    char version[6];
    return GetCoreVersion(version) == 1 && strcmp(version, "2.6.0") == 0 && GetVPNStatus(0) == VELTO_OFFLINE ? 0 : 1;
}
