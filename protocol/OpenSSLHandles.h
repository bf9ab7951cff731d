/*
 * Ties each libcrypto object to a unique_ptr that calls the matching free function; big numbers
 * are also cleared, since they may hold private values.
 */
#pragma once
// Owning handles for libcrypto objects, so every path frees what it made.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <memory>

namespace tolvane {

// The free function is a template argument, so the deleter holds no data and a handle need be no
// larger than a plain pointer. unique_ptr does not call it for null.
template <class T, void (*Free)(T*)>
struct TOpenSSLDeleter {
    void operator()(T* p) const { Free(p); }
};

// BIO_free returns an int, while the deleter takes only functions returning void, hence this
// wrapper.
inline void FreeBio(BIO* bio) {
    BIO_free(bio);
}

using TBigNumPtr = std::unique_ptr<BIGNUM, TOpenSSLDeleter<BIGNUM, BN_clear_free>>;
using TBioPtr = std::unique_ptr<BIO, TOpenSSLDeleter<BIO, FreeBio>>;
using TPKeyPtr = std::unique_ptr<EVP_PKEY, TOpenSSLDeleter<EVP_PKEY, EVP_PKEY_free>>;
using TPKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, TOpenSSLDeleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using TCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, TOpenSSLDeleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using TCipherPtr = std::unique_ptr<EVP_CIPHER, TOpenSSLDeleter<EVP_CIPHER, EVP_CIPHER_free>>;
using TParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, TOpenSSLDeleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using TParamsPtr = std::unique_ptr<OSSL_PARAM, TOpenSSLDeleter<OSSL_PARAM, OSSL_PARAM_free>>;
using TDecoderCtxPtr =
    std::unique_ptr<OSSL_DECODER_CTX, TOpenSSLDeleter<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>>;
using TEncoderCtxPtr =
    std::unique_ptr<OSSL_ENCODER_CTX, TOpenSSLDeleter<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free>>;

} // namespace tolvane
