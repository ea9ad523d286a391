// The test certificate authority and the identities it issues, made with
// OpenSSL at run time.
#include "LoopbackIo.h"

#include <cstdio>
#include <cstdlib>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace testsupport {
namespace {

// Let unique_ptr free OpenSSL objects through OpenSSL's own free functions.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

PkeyPtr NewKey() {
    // Each call makes a fresh P-256 key; failure throws rather than returning null.
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        throw std::runtime_error("key generation failed");
    }
    return key;
}

void AddExt(X509* cert, X509V3_CTX& ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) {
        throw std::runtime_error("bad certificate extension");
    }
    // The certificate takes its own copy of the extension, so the local one is freed at once.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by `issuerKey` as `issuer`
// (nullptr: self-signed).
X509Ptr MakeCert(EVP_PKEY* key, std::string_view cn, bool isCa, std::string_view altNames,
                 X509* issuer, EVP_PKEY* issuerKey) {
    // Shared by every call and thread, so certificates made in one process get distinct serials,
    // starting at 1000.
    static std::atomic<long> serial{1000};
    X509Ptr cert(X509_new());
    // Version values count from zero: 2 marks an X.509 v3 certificate, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Valid from an hour ago to 30 days (2,592,000 s) ahead, so a slightly behind clock still
    // accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    const std::string name(cn);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    // With no issuer the certificate names itself as issuer and is signed with its own key below.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer in the context lets extensions such as the "hash" key identifier resolve against
    // the signer.
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    if (isCa) {
        AddExt(cert.get(), ctx, NID_basic_constraints, "critical,CA:TRUE");
        AddExt(cert.get(), ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExt(cert.get(), ctx, NID_subject_key_identifier, "hash");
    } else {
        AddExt(cert.get(), ctx, NID_basic_constraints, "critical,CA:FALSE");
        AddExt(cert.get(), ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        AddExt(cert.get(), ctx, NID_ext_key_usage, "serverAuth");
        const std::string alt(altNames);
        if (!alt.empty()) {
            AddExt(cert.get(), ctx, NID_subject_alt_name, alt.c_str());
        }
    }
    if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) {
        throw std::runtime_error("certificate signing failed");
    }
    return cert;
}

// The memory BIO collects the PEM text; the string copies it before the BIO, which owns `data`, is
// freed.
std::string CertToPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return pem;
}

std::string KeyToPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // Written without a cipher, so the PEM key needs no passphrase to load.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return pem;
}

} // namespace

namespace loopback {

SslCtxPtr ServerContext(const TlsIdentity& identity) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    BIO* certBio =
        BIO_new_mem_buf(identity.certPem.data(), static_cast<int>(identity.certPem.size()));
    X509Ptr cert(PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr));
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size()));
    PkeyPtr key(PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr));
    BIO_free(keyBio);
    // Any step failing throws, including a null context; the context keeps its own references, so
    // the locals are freed on return.
    if (!ctx || !cert || !key || SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
        throw std::runtime_error("cannot load the server identity");
    }
    return ctx;
}

} // namespace loopback

// --- TestCa -------------------------------------------------------------------------

struct TestCa::Key {
    PkeyPtr key;
    X509Ptr cert;
};

// Makes the CA's key and self-signed certificate, keeps the PEM, and writes it to a temporary file
// so a client can be pointed at a CA file.
TestCa::TestCa(std::string_view commonName) : FKey(std::make_unique<Key>()) {
    FKey->key = NewKey();
    FKey->cert = MakeCert(FKey->key.get(), commonName, true, {}, nullptr, nullptr);
    FCertPem = CertToPem(FKey->cert.get());
    char path[] = "/tmp/netvane-test-ca-XXXXXX.pem";
    // The 4 keeps the ".pem" suffix while the six X's before it are replaced.
    const int fd = ::mkstemps(path, 4);
    if (fd < 0) {
        throw std::runtime_error("cannot create the CA file");
    }
    // Counts as written only when the whole PEM went out in one call.
    const bool ok =
        ::write(fd, FCertPem.data(), FCertPem.size()) == static_cast<ssize_t>(FCertPem.size());
    ::close(fd);
    FCertFile = path;
    if (!ok) {
        throw std::runtime_error("cannot write the CA file");
    }
}

TestCa::~TestCa() {
    // An empty path means no file was made, so there is nothing to remove.
    if (!FCertFile.empty()) {
        std::remove(FCertFile.c_str());
    }
}

// Each call makes a new key and a leaf certificate signed by this CA's key; returns its
// certificate and key as PEM.
TlsIdentity TestCa::Issue(std::string_view subjectAltNames) const {
    PkeyPtr key = NewKey();
    X509Ptr cert = MakeCert(key.get(), "netvane test server", false, subjectAltNames,
                            FKey->cert.get(), FKey->key.get());
    return {CertToPem(cert.get()), KeyToPem(key.get())};
}

// Uses no CA, so a client trusting only this CA should reject the result.
TlsIdentity TestCa::SelfSigned(std::string_view subjectAltNames) {
    PkeyPtr key = NewKey();
    X509Ptr cert =
        MakeCert(key.get(), "self-signed test server", false, subjectAltNames, nullptr, nullptr);
    return {CertToPem(cert.get()), KeyToPem(key.get())};
}

} // namespace testsupport
