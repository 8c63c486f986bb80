/*
 * Shares the server's certificate handle, the conversion of gnutls failures into errors, and the
 * one cipher policy applied to client and server sessions.
 */
#pragma once
#include <string_view>

#include <gnutls/gnutls.h>

#include "quarn/core/result.hpp"

namespace quarn::quic {

struct ServerCredentials {
  gnutls_certificate_credentials_t cred = nullptr;
  ServerCredentials() = default;
  // Not copyable: two objects holding the same raw handle would both answer for it.
  ServerCredentials(const ServerCredentials&) = delete;
  ServerCredentials& operator=(const ServerCredentials&) = delete;
  ~ServerCredentials();
};

core::Error tls_error(std::string_view what, int rv);

// TLS 1.3 only, the AEADs QUIC allows.
inline constexpr const char* kTlsPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:+GROUP-SECP521R1:"
    "%DISABLE_TLS13_COMPAT_MODE";

}  // namespace quarn::quic
