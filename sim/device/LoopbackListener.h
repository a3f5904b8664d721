// A listening TCP socket on 127.0.0.1 with an ephemeral port, for the raw-socket peers and tests.
#pragma once

#include <cstdint>

namespace devicesim {

// The socket, listening with that backlog, and its port in *port; -1 (and nothing left open) when it
// could not be set up.
int ListenOnLoopback(int backlog, uint16_t* port);

}  // namespace devicesim
