#pragma once
// Move-only owners of the OpenSSL objects this folder creates.

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>

#include "util/unique_handle.hpp"

namespace quelt::net {

namespace detail {
inline void free_x509(X509* x) { X509_free(x); }
inline void free_x509_store(X509_STORE* s) { X509_STORE_free(s); }
inline void free_x509_store_ctx(X509_STORE_CTX* c) { X509_STORE_CTX_free(c); }
inline void free_x509_stack(STACK_OF(X509) * s) { sk_X509_free(s); }  // borrows its members
inline void free_evp_pkey(EVP_PKEY* k) { EVP_PKEY_free(k); }
inline void free_ssl_ctx(SSL_CTX* c) { SSL_CTX_free(c); }
}  // namespace detail

using X509Ptr = UniqueHandle<X509*, &detail::free_x509>;
using X509StorePtr = UniqueHandle<X509_STORE*, &detail::free_x509_store>;
using X509StoreCtxPtr = UniqueHandle<X509_STORE_CTX*, &detail::free_x509_store_ctx>;
// A stack that borrows its certificates: freeing it leaves them alone.
using X509BorrowedStackPtr = UniqueHandle<STACK_OF(X509)*, &detail::free_x509_stack>;
using EvpPkeyPtr = UniqueHandle<EVP_PKEY*, &detail::free_evp_pkey>;
using SslCtxPtr = UniqueHandle<SSL_CTX*, &detail::free_ssl_ctx>;

// The oldest error on this thread's OpenSSL queue as text ("unknown error" when empty); the
// queue is cleared.
std::string take_openssl_error();

}  // namespace quelt::net
