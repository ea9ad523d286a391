// The TLS client contexts of the process: one per trust store setting, shared
// by every session that trusts it, so that a new connection to a host this
// process has talked to resumes the TLS session instead of a full handshake.
// A full handshake always checks the chain and the host name; a session is
// only offered again to the host and port that it was made with.
#include "platform/HttpInternal.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace Winhttpclass::platform {

struct TlsClient {
    explicit TlsClient(std::string trustSetting)
        : context(ssl::context::tls_client), trust(std::move(trustSetting)) {
        // Trust the system store (SSL_CERT_FILE / SSL_CERT_DIR honoured).
        context.set_default_verify_paths();
        context.set_verify_mode(ssl::verify_peer);
        SSL_CTX* ctx = context.native_handle();
        SSL_CTX_set_ex_data(ctx, ContextIndex(), this);
        // The sessions are kept here, by host and port, not in OpenSSL's
        // own client cache, which never offers them again by itself.
        SSL_CTX_set_session_cache_mode(ctx,
                                       SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx, &TlsClient::OnNewSession);
    }

    ~TlsClient() {
        for (auto& [key, session] : FSessions) {
            SSL_SESSION_free(session);
        }
    }

    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    ssl::context context;
    const std::string trust;

    // Offers `ssl` the session last issued for `key`, and keeps the ones its
    // server issues under that key.
    void PrepareResumption(SSL* ssl, const std::string& key) {
        SSL_set_ex_data(ssl, KeyIndex(), std::make_unique<std::string>(key).release());
        // A copy: OpenSSL marks the session an SSL ends with unresumable when
        // the connection is dropped without a TLS shutdown.
        SSL_SESSION* copy = nullptr;
        {
            std::lock_guard lock(FMutex);
            if (const auto it = FSessions.find(key); it != FSessions.end()) {
                copy = SSL_SESSION_dup(it->second);
            }
        }
        if (copy != nullptr) {
            SSL_set_session(ssl, copy);
            SSL_SESSION_free(copy);
        }
    }

private:
    // The ex_data slots: the client in its context, the key in each SSL
    // (freed with it).
    static int ContextIndex() {
        static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }
    static int KeyIndex() {
        static const int index = SSL_get_ex_new_index(
            0, nullptr, nullptr, nullptr, [](void*, void* key, CRYPTO_EX_DATA*, int, long, void*) {
                std::unique_ptr<std::string>(static_cast<std::string*>(key)).reset();
            });
        return index;
    }

    // A session (or TLS 1.3 ticket) the server issued: a copy of it is kept,
    // replacing the one before it for the same key.
    static int OnNewSession(SSL* ssl, SSL_SESSION* session) {
        auto* client =
            static_cast<TlsClient*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
        const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, KeyIndex()));
        if (client == nullptr || key == nullptr || SSL_SESSION_is_resumable(session) != 1) {
            return 0;
        }
        SSL_SESSION* copy = SSL_SESSION_dup(session);
        if (copy == nullptr) {
            return 0;
        }
        std::lock_guard lock(client->FMutex);
        SSL_SESSION*& slot = client->FSessions[*key];
        if (slot != nullptr) {
            SSL_SESSION_free(slot);
        }
        slot = copy;
        return 0; // OpenSSL keeps its own reference to `session`
    }

    std::mutex FMutex;
    std::map<std::string, SSL_SESSION*> FSessions;
};

std::string TrustSetting() {
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    return std::string(file ? file : "") + '\n' + (dir ? dir : "");
}

namespace {

std::shared_ptr<TlsClient> ClientFor(const std::string& trust) {
    struct Registry {
        // OpenSSL first, so that its clean-up at exit runs after ours.
        Registry() { OPENSSL_init_ssl(0, nullptr); }
        std::mutex mutex;
        std::map<std::string, std::shared_ptr<TlsClient>> clients;
    };
    static Registry registry;
    std::lock_guard lock(registry.mutex);
    auto& client = registry.clients[trust];
    if (!client) {
        client = std::make_shared<TlsClient>(trust);
    }
    return client;
}

} // namespace

TlsClient& Session::State::Tls() {
    if (!tls) {
        tls = ClientFor(TrustSetting());
    }
    return *tls;
}

ssl::context& ContextOf(TlsClient& client) {
    return client.context;
}

const std::string& TrustOf(const TlsClient& client) {
    return client.trust;
}

void PrepareResumption(TlsClient& client, SSL* ssl, const std::string& key) {
    client.PrepareResumption(ssl, key);
}

} // namespace Winhttpclass::platform
