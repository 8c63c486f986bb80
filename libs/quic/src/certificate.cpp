/*
 * Creates a self-signed ECDSA certificate with its key, checks a peer's certificate against a
 * pinned copy, and loads a certificate into GnuTLS server credentials. generate_certificate
 * exports both parts as DER, in the form make_server_credentials reads back. GnuTLS handles sit in
 * owners that free them on every return path, and negative GnuTLS codes become errors through
 * tls_error.
 */
#include <ctime>
#include <memory>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "quarn/quic/quic.hpp"
#include "tls_internal.hpp"

namespace quarn::quic {
namespace {

struct KeyDeleter { void operator()(gnutls_x509_privkey_int* k) const { gnutls_x509_privkey_deinit(k); } };
struct CrtDeleter { void operator()(gnutls_x509_crt_int* c) const { gnutls_x509_crt_deinit(c); } };

// Copies the buffer GnuTLS allocated and frees it with the library's own deallocator. Clearing the
// pointer lets the caller reuse the datum for the next export.
Bytes take_datum(gnutls_datum_t& d) {
  Bytes out(d.data, d.data + d.size);
  gnutls_free(d.data);
  d.data = nullptr;
  return out;
}

}  // namespace

core::Error tls_error(std::string_view what, int rv) {
  return core::Error::format("{}: {}", what, gnutls_strerror(rv));
}

core::Result<Certificate> generate_certificate(const std::vector<std::string>& dns_names) {
  gnutls_x509_privkey_t raw_key = nullptr;
  if (int rv = gnutls_x509_privkey_init(&raw_key); rv < 0) return tls_error("privkey_init", rv);
  std::unique_ptr<gnutls_x509_privkey_int, KeyDeleter> key(raw_key);
  if (int rv = gnutls_x509_privkey_generate(raw_key, GNUTLS_PK_ECDSA,
                                            GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
      rv < 0) {
    return tls_error("privkey_generate", rv);
  }

  gnutls_x509_crt_t raw_crt = nullptr;
  if (int rv = gnutls_x509_crt_init(&raw_crt); rv < 0) return tls_error("crt_init", rv);
  std::unique_ptr<gnutls_x509_crt_int, CrtDeleter> crt(raw_crt);

  std::uint8_t serial[16];
  if (int rv = gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial); rv < 0) return tls_error("rnd", rv);
  // Clearing the top bit matters because DER integers are signed: a first byte of 0xff becomes
  // 0x7f.
  serial[0] &= 0x7f;  // a positive INTEGER
  const std::time_t now = std::time(nullptr);
  const std::string cn = dns_names.empty() ? std::string("quarn") : dns_names.front();

  // From here the first failure sticks in rv and skips every later call, so one check after
  // signing covers the whole chain.
  int rv = gnutls_x509_crt_set_version(raw_crt, 3);
  if (rv >= 0) rv = gnutls_x509_crt_set_serial(raw_crt, serial, sizeof serial);
  // Starting an hour back lets a peer whose clock is slightly behind accept the certificate as
  // already valid.
  if (rv >= 0) rv = gnutls_x509_crt_set_activation_time(raw_crt, now - 3600);
  if (rv >= 0) rv = gnutls_x509_crt_set_expiration_time(raw_crt, now + 10L * 365 * 86400);
  if (rv >= 0) rv = gnutls_x509_crt_set_dn_by_oid(raw_crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(),
                                                  static_cast<unsigned>(cn.size()));
  for (const auto& name : dns_names) {
    if (rv >= 0) {
      // APPEND keeps the names added by earlier rounds; setting instead would leave just the last
      // one.
      rv = gnutls_x509_crt_set_subject_alt_name(raw_crt, GNUTLS_SAN_DNSNAME, name.data(),
                                                static_cast<unsigned>(name.size()), GNUTLS_FSAN_APPEND);
    }
  }
  if (rv >= 0) rv = gnutls_x509_crt_set_key(raw_crt, raw_key);
  if (rv >= 0) rv = gnutls_x509_crt_set_basic_constraints(raw_crt, 0, -1);
  if (rv >= 0) rv = gnutls_x509_crt_set_key_usage(raw_crt, GNUTLS_KEY_DIGITAL_SIGNATURE);
  // Subject and issuer are the same object, which makes it self-signed. Signing comes last because
  // it covers all the fields set above.
  if (rv >= 0) rv = gnutls_x509_crt_sign2(raw_crt, raw_crt, raw_key, GNUTLS_DIG_SHA256, 0);
  if (rv < 0) return tls_error("certificate", rv);

  Certificate out;
  gnutls_datum_t d{};
  if (rv = gnutls_x509_crt_export2(raw_crt, GNUTLS_X509_FMT_DER, &d); rv < 0) return tls_error("crt_export", rv);
  out.der = take_datum(d);
  if (rv = gnutls_x509_privkey_export2_pkcs8(raw_key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &d); rv < 0) {
    return tls_error("key_export", rv);
  }
  out.key_pkcs8_der = take_datum(d);
  return out;
}

PeerVerifier pin_certificate(Bytes der) {
  return [der = std::move(der)](std::span<const std::uint8_t> leaf) {
    // The size test comes first because std::equal reads as many bytes from der as leaf holds.
    return leaf.size() == der.size() && std::equal(leaf.begin(), leaf.end(), der.begin());
  };
}

ServerCredentials::~ServerCredentials() {
  if (cred != nullptr) gnutls_certificate_free_credentials(cred);
}

core::Result<std::shared_ptr<const ServerCredentials>> make_server_credentials(const Certificate& certificate) {
  auto out = std::make_shared<ServerCredentials>();
  if (int rv = gnutls_certificate_allocate_credentials(&out->cred); rv < 0) {
    // The destructor frees any non-null cred, so a failed allocation must leave it null.
    out->cred = nullptr;
    return tls_error("allocate_credentials", rv);
  }
  gnutls_datum_t cert{const_cast<unsigned char*>(certificate.der.data()),
                      static_cast<unsigned>(certificate.der.size())};
  gnutls_datum_t key{const_cast<unsigned char*>(certificate.key_pkcs8_der.data()),
                     static_cast<unsigned>(certificate.key_pkcs8_der.size())};
  if (int rv = gnutls_certificate_set_x509_key_mem2(out->cred, &cert, &key, GNUTLS_X509_FMT_DER, nullptr,
                                                    GNUTLS_PKCS_PLAIN);
      rv < 0) {
    return tls_error("set_x509_key", rv);
  }
  return std::shared_ptr<const ServerCredentials>(std::move(out));
}

}  // namespace quarn::quic
