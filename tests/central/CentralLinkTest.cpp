// The desk's link to its central server is made safe before anything is sent: a server that is not
// this machine is verified by its certificate before the desk's password goes to it.

#include "CentralDesk.h"
#include "Pg.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(CentralLink, TheLineIsVerifiedUnlessItStaysOnThisMachine) {
    const struct {
        const char* line;
        bool verified; // sslmode=verify-full is set
    } cases[] = {
        {"host=/run/postgresql port=5432 user=d", false}, // a Unix socket
        {"host=127.0.0.1 user=d", false},
        {"host=127.8.9.10 user=d", false},
        {"host=::1 user=d", false},
        {"host=db.example hostaddr=127.0.0.1 user=d", false}, // judged by the address
        {"host=localhost user=d", true},                      // a name may be made to mean anything
        {"host=localhost hostaddr=10.1.2.3 user=d", true},
        {"host=10.1.2.3 user=d sslmode=disable", true}, // a weaker mode given is replaced
        {"host=127.0.0.1,10.1.2.3 port=5432,5433 user=d", true},
        {"host=central.example user=d sslmode=verify-full sslrootcert=/x/ca.crt", true},
    };
    for (const auto& c : cases) {
        const QByteArray out = VerifiedConnectionString(c.line);
        EXPECT_EQ(ConnectionOption(out, "sslmode") == "verify-full", c.verified) << c.line << " -> " << out.constData();
        if (!c.verified) {
            EXPECT_EQ(out, QByteArray(c.line));
        }
    }
}

// A stand-in server that asks every client for its password in clear text (as a hostile server
// on the network would) and notes whether one came.
class CleartextServer {
public:
    explicit CleartextServer(const char* address, int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 4) == 0;
        if (m_ok) m_thread = std::thread([this] { serve(); });
    }
    ~CleartextServer() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        if (m_thread.joinable()) m_thread.join();
    }
    bool ok() const { return m_ok; }
    bool passwordCame() const { return m_password; }
    int clients() const { return m_clients; }

private:
    static bool readAll(int fd, char* buffer, size_t n) {
        for (size_t got = 0; got < n;) {
            const ssize_t r = ::read(fd, buffer + got, n - got);
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }
    static uint32_t be32(const char* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return ntohl(v);
    }
    void serve() {
        for (;;) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            ++m_clients;
            talk(c);
            ::close(c);
        }
    }
    void talk(int c) {
        char head[8];
        if (!readAll(c, head, 8)) return;
        uint32_t length = be32(head);
        if (be32(head + 4) == 80877103u) { // the SSL request: no TLS here
            if (::write(c, "N", 1) != 1 || !readAll(c, head, 8)) return;
            length = be32(head);
        }
        std::string rest(length > 8 ? length - 8 : 0, '\0');
        if (!rest.empty() && !readAll(c, rest.data(), rest.size())) return;
        const char ask[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3}; // the password in clear text, please
        if (::write(c, ask, sizeof ask) != ssize_t(sizeof ask)) return;
        char type = 0;
        if (readAll(c, &type, 1) && type == 'p') m_password = true;
    }
    int m_fd = -1;
    bool m_ok = false;
    std::thread m_thread;
    std::atomic<bool> m_password{false};
    std::atomic<int> m_clients{0};
};

// A server on an address of another network (inside a network namespace of the test's own, so that
// nothing outside is touched) receives no password from a desk, unless Config.ini allows an
// unencrypted link; then it does (the stand-in works).
TEST(CentralLink, AServerElsewhereGetsNoPasswordBeforeItIsVerified) {
    if (qEnvironmentVariableIsEmpty("TESSARO_IN_NETNS")) {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
            GTEST_SKIP() << "a network namespace needs root, unshare and ip";
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESSARO_IN_NETNS"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("-n"), QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=CentralLink.AServerElsewhereGetsNoPasswordBeforeItIsVerified")});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray out = child.readAll();
        if (child.exitCode() != 0 && out.contains("unshare failed"))
            GTEST_SKIP() << "no network namespace here: " << out.constData();
        EXPECT_EQ(child.exitCode(), 0) << out.constData();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
        return;
    }
    // Inside the namespace: an address that is not loopback, on its own loopback device.
    ASSERT_EQ(QProcess::execute(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("add"),
                                                       QStringLiteral("10.200.0.1/32"), QStringLiteral("dev"),
                                                       QStringLiteral("lo")}),
              0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("ip"),
                                {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}),
              0);
    CleartextServer server("10.200.0.1", 55432);
    ASSERT_TRUE(server.ok());
    const QByteArray line = "host=10.200.0.1 port=55432 user=desk_a password=desk-secret dbname=central connect_timeout=5";
    for (const bool insecure : {false, true}) {
        SetCentralServer(line, insecure);
        PgConnection c;
        QString error;
        EXPECT_FALSE(OpenCentral(c, line, &error)) << insecure;
        // The server took the desk's answer before it closed, and the desk saw that close.
        EXPECT_EQ(server.passwordCame(), insecure) << error.toStdString();
    }
    SetCentralServer(QByteArray());
}

} // namespace
