// The socket layer: IPv4 sockets with the options the system always wants, shared by
// the TCP transport and the socket users of the built-in library.
//
// Rules:
// 1. Every socket is non-blocking and close-on-exec from its creation (a program the
//    server starts must not inherit the listener or a client's connection); stream
//    sockets have TCP_NODELAY.
// 2. Stream sockets bind the listen address (setting "TCP/IP Listen Address",
//    default 127.0.0.1); "0.0.0.0" listens on every interface by explicit choice. A
//    listener's queue holds "TCP/IP Listen Backlog" connections (default 128).
// 3. A host given as a dotted address is never looked up by name.
// 4. Failures come back as -1 (0 for the yes/no functions) with errno set; sockets
//    that fail after their creation are closed. Nothing here logs.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr int kSockStream = 1;
inline constexpr int kSockDatagram = 2;
// The listener's queue when the setting names none (or a value below 1); values
// above kMaxListenBacklog are cut to it.
inline constexpr int kDefaultListenBacklog = 128;
inline constexpr int kMaxListenBacklog = 65535;
// The longest dotted address with its NUL as usConnectionInfo writes it.
inline constexpr size_t kPeerAddressSize = 32;
// The listen address when the setting names none.
inline constexpr const char* kDefaultListenAddress = "127.0.0.1";

int usGetSock(int kind);
int usBindedSock(const char* service, const char* brand);
int usListeningSock(const char* service, const char* brand);
// The backlog usListeningSock listens with (rule 2).
int listen_backlog();
int usPortFree(const char* service, const char* brand);
int udpListeningSock(uint16_t port_network_order);
int udpQuerySock();
// Connects with a limit of option d-c (hundredths of a second) / 100 seconds, 20
// when that is 0 or absent. The socket once writable: a refused connection shows at
// its first read or write.
int usConnectedSock(const char* host, const char* service, const char* brand,
                    const char* options);
// The limit of usConnectedSock in seconds.
int connect_limit_seconds(const char* options);
int usAcceptSock(int listening);
void usFreeSock(int socket);
// Discards unread input (at most 64 KiB, so a peer that keeps sending cannot hold a
// close), shuts both directions and closes.
void usShutdownSock(int socket);
// The peer's dotted address (at most kPeerAddressSize - 1 characters) and port in
// network order: 0 or the errno of getpeername.
int usConnectionInfo(int socket, char text[kPeerAddressSize], uint16_t* port);
int usGetHostAddress(const char* host, char* text, size_t size);
void usGetMyAddress(char* text, size_t size);
int usSetSockAddr_in(struct sockaddr_in* address, const char* host, const char* service,
                     const char* brand);
int is_ip_address(const char* text);
// The listen address of stream sockets (rule 2): 0, or -1 with errno set.
int listen_address(struct in_addr* address, char* text, size_t size);

// Changes no signal disposition: every write passes MSG_NOSIGNAL, so a closed peer
// gives EPIPE. 0.
int init_sockets();
void deinit_sockets();
int send_completed(int socket);

}  // namespace qx
