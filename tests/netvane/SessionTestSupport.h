// Helpers shared by the session, verb, TLS and proxy tests.
#pragma once

#include "LoopbackServer.h"
#include "ReadFile.h"
#include "ScopedEnv.h"
#include "WinHttpClass.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace sessiontest {

// Every case starts without the environment's proxies.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ClearProxyEnvironment(); }
    void TearDown() override { testsupport::ClearProxyEnvironment(); }

    static std::unique_ptr<Winhttpclass::THTTP> NewHttp() {
        return std::make_unique<Winhttpclass::THTTP>("", "", "", "");
    }
};

// Sends the library's debug lines to a temporary file while alive.
class DebugCapture {
public:
    DebugCapture() {
        char path[] = "/tmp/netvane-debug-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd >= 0) {
            ::close(fd);
        }
        FPath = path;
        FVariable.Set(FPath);
    }
    ~DebugCapture() { std::remove(FPath.c_str()); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::string Text() const { return testsupport::ReadFile(FPath); }

private:
    std::string FPath;
    testsupport::ScopedEnv FVariable{"NETVANE_DEBUG"};
};

// A head with the exact bytes given and a body delimited by Content-Length.
inline std::string Ok(std::string_view body, testsupport::HeaderList headers = {}) {
    return testsupport::HttpResponse(200, "OK", body, std::move(headers));
}

// Servers with certificates of a test CA made once per suite, which the
// client trusts through SSL_CERT_FILE while a case runs: `good` names
// localhost and 127.0.0.1, `nameOnly` localhost alone.
class TlsServerTest : public ServerTest {
protected:
    static void SetUpTestSuite() {
        Ca = std::make_unique<testsupport::TestCa>();
        Good = std::make_unique<testsupport::TlsIdentity>(Ca->Issue("DNS:localhost,IP:127.0.0.1"));
        NameOnly = std::make_unique<testsupport::TlsIdentity>(Ca->Issue("DNS:localhost"));
    }
    static void TearDownTestSuite() {
        NameOnly.reset();
        Good.reset();
        Ca.reset();
    }
    void SetUp() override {
        ServerTest::SetUp();
        FCertFile.emplace("SSL_CERT_FILE", Ca->CertFile());
    }
    void TearDown() override {
        FCertFile.reset();
        ServerTest::TearDown();
    }

    static testsupport::Options TlsOn(const testsupport::TlsIdentity& identity,
                                      std::uint16_t port = 0) {
        testsupport::Options o;
        o.tls = &identity;
        o.port = port;
        return o;
    }

    static inline std::unique_ptr<testsupport::TestCa> Ca;
    static inline std::unique_ptr<testsupport::TlsIdentity> Good;
    static inline std::unique_ptr<testsupport::TlsIdentity> NameOnly;
    std::optional<testsupport::ScopedEnv> FCertFile;
};

} // namespace sessiontest
