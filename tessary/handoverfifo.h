#pragma once

#include "tessary/clientid.h"
#include "tessary/socket.h"

#include <deque>
#include <mutex>
#include <optional>
#include <variant>

namespace tessary {

// What the send side takes in one go: a socket and, when the item after it was a peer
// address, that address too.
struct HandOver {
    SocketPtr socket;
    std::optional<PeerAddress> address;
    ClientId client = ANY_CLIENT; // a TCP server's number for the client
};

// Sockets and peer addresses handed from a server's receive worker to its send side; first in
// first out, without bound, thread-safe.
class HandOverFifo final {
public:
    using Item = std::variant<SocketPtr, PeerAddress>;

    // An accepted connection, with the server's number for its client.
    void put(SocketPtr socket, ClientId client = ANY_CLIENT);
    // A socket and the address to answer, queued as two items at once, so a taker never
    // finds the socket without its address.
    void put(SocketPtr socket, const PeerAddress &address);

    // Without waiting: the next socket, with the address queued right after it if there is
    // one. nullopt when empty. (A lone address at the front comes back with a null socket.)
    std::optional<HandOver> take();
    // Without waiting: the socket of that client if it is queued, after the clients before it
    // (which have gone by then: a server serves its clients in turn), which are dropped from
    // the queue. Clients after it stay. nullopt when it is not there.
    std::optional<HandOver> take_client(ClientId client);

    // Takes socket out of the queue if it is still there (a connection that died before
    // the send side took it); true when it was.
    bool remove(const SocketPtr &socket);

    // Closes the sockets still queued and empties the queue (the connection is ending).
    void close_all();

    int size() const;
    // A copy of the queued items, front first.
    std::deque<Item> items() const;

private:
    struct Queued {
        Item item;
        ClientId client = ANY_CLIENT;
    };
    // Under mutex_: the front item, with the address after it when there is one.
    HandOver take_front();

    mutable std::mutex mutex_;
    std::deque<Queued> items_;
};

} // namespace tessary
