#!/bin/bash
# Compares a library's dynamic symbols with the 21 functions that front ends rely on.
#
# usage: exports.sh NM LIBRARY
set -euo pipefail

expected=(
    CreateInstance ReleaseInstance RunStunClientEventOnce GetStunClientStatus GetStunClientIPAndNetmask
    GetCoreVersion GetPopStatus GetEncryptPair SetFirstLoginFlag GetLocalListenPort
    VPNLogIn VPNLogOut GetVPNRunFlag GetVPNStatus LogOutVPN GetUPNPPortMapping SetVPNDebugLevel
    CreateVeltoSocket GetAllMemInfo GetConnectedMemsInfo LogInVPN
)
diff <(printf 'T %s\n' "${expected[@]}" | sort) <("$1" --dynamic --defined-only "$2" | cut -d ' ' -f 2- | sort)
