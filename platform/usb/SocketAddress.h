#pragma once
// The local-socket address of a unit's path, shared by both ends.
#include <sys/un.h>

#include <cstring>
#include <string>

#include "platform/usb/UnitSocket.h"

namespace usb {

// False, with a message saying why, when the path does not fit the address.
inline bool MakeAddress(const std::string& path, sockaddr_un* addr, std::string* detail) {
    if (path.size() > MaxSocketPath()) {
        if (detail) {
            *detail = "the socket path " + path + " is " + std::to_string(path.size()) +
                      " bytes long; the address holds at most " + std::to_string(MaxSocketPath());
        }
        return false;
    }
    *addr = {};
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace usb
