/*
 * Builds a throwaway two-level certificate chain in memory with OpenSSL and hands it out as PEM
 * text. A self-signed authority is made first, then a server certificate signed with the
 * authority's key. The order matters: the server's extensions read the finished authority
 * certificate, and each signature comes after the fields it covers.
 */
#include "test_support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tessik::test {

namespace {

// Lets `write` fill a memory BIO, then returns the bytes as a string. The BIO owns the bytes
// `data` points to, so they are copied out before it is freed.
template <class Write>
std::string pem_of(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

// The context tells OpenSSL which certificates to take key identifiers from. For a self-signed
// one, pass the same certificate as `cert` and `issuer`.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("cannot make a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago until a day ahead, so a slightly slow clock still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

}  // namespace

TestCa TestCa::make() {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  X509* ca = new_cert(ca_key, "Tessik Test CA", 1);
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Hashes the authority's public key; the server certificate's "keyid" extension below copies
  // this value, so it must exist by then.
  add_extension(ca, ca, NID_subject_key_identifier, "hash");
  X509_sign(ca, ca_key, EVP_sha256());

  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = new_cert(key, "localhost", 2);
  X509_set_issuer_name(cert, X509_get_subject_name(ca));
  add_extension(cert, ca, NID_basic_constraints, "CA:FALSE");
  add_extension(cert, ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  add_extension(cert, ca, NID_ext_key_usage, "serverAuth");
  add_extension(cert, ca, NID_authority_key_identifier, "keyid");
  X509_sign(cert, ca_key, EVP_sha256());

  TestCa out;
  out.ca_pem = pem_of([&](BIO* bio) { PEM_write_bio_X509(bio, ca); });
  out.server_cert_pem = pem_of([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
  out.server_key_pem =
      pem_of([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return out;
}

}  // namespace tessik::test
