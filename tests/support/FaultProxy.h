#pragma once

#include <memory>
#include <string>

namespace testsupport {

/// A TCP proxy on 127.0.0.1 between the program and a server, for tests of what a desk does when
/// the line to its server misbehaves. Each accepted connection gets its own connection to the
/// target and two pumping directions.
///
/// setMode() and resetAll() return once every open connection has taken the change, so a test
/// can act right after them. A direction that has hung stays hung when the mode changes back:
/// the bytes it held back leave a gap its stream cannot recover from; new connections pass again.
class FaultProxy {
public:
    enum class Mode { Pass, Delay, Drop, Hang, Reset };

    /// Listens on an ephemeral loopback port and forwards to targetHost:targetPort (or to the Unix
    /// socket at targetHost when it starts with '/'). Throws std::system_error when it cannot listen.
    FaultProxy(const std::string& targetHost, int targetPort);
    /// Stops listening, closes every connection and joins every thread (within a few poll rounds).
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    int port() const;

    /// What happens from now on:
    ///  Pass: bytes flow both ways.
    ///  Delay: each chunk is held `delayMs` before it is forwarded (both ways).
    ///  Drop: new connections are accepted and closed at once; established ones are closed (FIN).
    ///  Hang: new connections are accepted and never answered (nothing forwarded, socket kept open);
    ///        established ones stop forwarding in both directions (bytes are read and held back,
    ///        never delivered) - like a frozen server whose kernel still acks.
    ///  Reset: established and new connections are reset (RST).
    void setMode(Mode mode, int delayMs = 0);
    /// Hangs the server->client direction after `bytes` more bytes have passed (a reply cut
    /// mid-way), counted over all connections; -1 off.
    void hangAfter(long bytes);
    /// Resets every open connection now (RST), keeping the mode.
    void resetAll();

    /// Connections accepted so far, and those open now.
    int accepted() const;
    int open() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace testsupport
