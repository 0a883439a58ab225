#pragma once

#include <QtGlobal>

namespace tessary {

// Which of a TCP server's clients something belongs to: the clients of one connection are
// numbered from 1 in the order they were accepted. What is received from a client carries
// its number, and a send made for it carries the same: the send side sends it to that client
// or to no one, never to the next.
using ClientId = quint64;

// Nobody in particular: a connection with a single peer (a client, a UDP socket, a serial
// port), or a server's send for whichever client it has or gets next.
inline constexpr ClientId ANY_CLIENT = 0;

} // namespace tessary
