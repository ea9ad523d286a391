// What the end-to-end tests of tarvo-devserver share: a server process for
// each suite (the demo data in a database file, and two more agents added
// with add-agent while it runs), the rows of a page read from its packet,
// and photo bytes.
#pragma once

#include "DevClient.h"
#include "ServerProcess.h"

// Also for the suites' own cases.
#include <atomic>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <signal.h>
#include <thread>
#include <vector>

namespace devtest {

// One row of a page, read from the packet.
struct Row {
    long long Id = 0;
    std::string Name; // UTF-8
    std::string Account;
    std::string VerifyCode;
    std::string RegDate;
    std::string DueDate;
};

inline std::vector<Row> Rows(const Reply& reply) {
    std::vector<Row> rows;
    pugi::xml_document doc;
    const std::string xml = tarvo::cp::GbkToUtf8(reply.Text("Content"));
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) {
        ADD_FAILURE() << "not an XML packet: " << xml.substr(0, 200);
        return rows;
    }
    for (const auto row : doc.child("DATAPACKET").child("ROWDATA").children("ROW")) {
        rows.push_back({row.attribute("Id").as_llong(), row.attribute("Name").value(),
                        row.attribute("Account").value(), row.attribute("verifycode").value(),
                        row.attribute("RegDate").value(), row.attribute("DueDate").value()});
    }
    return rows;
}

inline std::vector<Row> AllRows(Client& client) {
    std::vector<Row> all;
    for (int page = 1; page <= 20; ++page) {
        auto rows = Rows(client.List(page, 100));
        if (rows.empty()) {
            break;
        }
        all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
}

inline std::optional<Row> FindByPhone(Client& client, const std::string& phone) {
    for (const auto& row : Rows(client.List(1, 30, "1", phone))) {
        if (row.Account == phone) {
            return row;
        }
    }
    return std::nullopt;
}

// The phone number of one of the agent's students.
inline std::string TakenPhone(Client& client) {
    const auto rows = AllRows(client);
    if (rows.empty()) {
        ADD_FAILURE() << "the agent has no students";
        return {};
    }
    return rows.back().Account;
}

// `size` bytes: the signature "BM", the file size (bytes 2..5,
// little-endian) as `declared`, or the true size when not given, then
// filler.
inline std::string Bmp(std::size_t size, unsigned char seed,
                       std::optional<std::uint32_t> declared = std::nullopt) {
    std::string bytes(size, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    for (std::size_t i = 2; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    }
    const auto field = declared.value_or(static_cast<std::uint32_t>(size));
    for (std::size_t i = 0; i < 4 && 2 + i < size; ++i) {
        bytes[2 + i] = static_cast<char>((field >> (8 * i)) & 0xFF);
    }
    return bytes;
}

inline std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// One server for the suite: the demo data in a database file, and two more
// agents added with add-agent while it runs.
class DevServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ClearProxyEnvironment();
        FDir = std::make_unique<TempDir>();
        const std::string db = *FDir / "suite.db";
        FServer = std::make_unique<ServerProcess>(std::vector<std::string>{
            "--listen", "127.0.0.1:0", "--db", db, "--demo", "--latest-version", "1.2.0.0",
            "--oldest-version", "1.0.0.5", "--upgrade-url", "http://127.0.0.1/tarvo.zip",
            "--upgrade-code", "k3x9"});
        ASSERT_EQ(devtest::RunServerCommand({"add-agent", "--db", db, "--account", "13912340000",
                                             "--password", "other-pw", "--name", Utf8(u8"第二代理"),
                                             "--idcardnum", "110101199001010011", "--quota", "20"}),
                  0);
        ASSERT_EQ(devtest::RunServerCommand({"add-agent", "--db", db, "--account", "13912340001",
                                             "--password", "tiny-pw", "--name", Utf8(u8"小代理"),
                                             "--quota", "1"}),
                  0);
    }
    static void TearDownTestSuite() {
        FServer.reset();
        FDir.reset();
    }

    static std::string Base() { return FServer->BaseUrl(); }

    // A client logged in as the demo agent.
    static std::unique_ptr<Client> Demo() {
        auto client = std::make_unique<Client>(Base());
        EXPECT_EQ(client->Login(kDemoAccount, kDemoPassword).Code(), 1);
        return client;
    }

    static inline std::unique_ptr<TempDir> FDir;
    static inline std::unique_ptr<ServerProcess> FServer;
};

} // namespace devtest
