/*
 * Checks the certificate functions by parsing their DER output with OpenSSL and by saving and
 * reloading through a temporary folder and an in-memory secret store. The first test examines one
 * fresh certificate field by field. The second reuses a saved pair, then spoils the certificate
 * and the key in turn to see a new pair made. The third repeats the save and reload in a folder
 * whose sync fails. Warnings are collected in a vector, so a quiet reuse can be told from a
 * replacement.
 */
#include "phone_link/certificate.hpp"

#include "phone_link/pairing.hpp"
#include "platform/secret_store.hpp"
#include "testing/failing_folder_sync.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>

namespace tovrinax::phone_link {
namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// d2i_X509 moves the pointer it is given past the bytes it reads, hence the local `in`. Bytes that
// do not parse give a null pointer, which callers must check before use.
X509Ptr parse(const std::string& der) {
  const auto* in = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &in, static_cast<long>(der.size())), &X509_free);
}

TEST(PhoneCertificate, is_a_self_signed_p256_server_certificate_pinned_by_its_key) {
  const auto now = std::chrono::system_clock::now();
  auto made = generate_phone_certificate(now);
  ASSERT_TRUE(made) << made.error();
  auto cert = parse(made->cert_der);
  ASSERT_TRUE(cert);
  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  char name[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, name, sizeof name);
  EXPECT_STREQ(name, "Tovrinax");
  X509_NAME* subject = X509_get_subject_name(cert.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 1);
  // The text comparison above would pass for other string types too, so the encoding is checked on
  // its own.
  EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 0))), V_ASN1_UTF8STRING);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);

  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  ASSERT_TRUE(key);
  // Equal subject and issuer names alone do not prove self-signing; the signature must also verify
  // with the certificate's own key.
  EXPECT_EQ(X509_verify(cert.get(), key), 1);
  char group[32] = {};
  EVP_PKEY_get_group_name(key, group, sizeof group, nullptr);
  EXPECT_STREQ(group, "prime256v1");

  const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
  ASSERT_EQ(serial->length, 16);
  // The top bit is clear, so the serial is positive without an extra leading zero byte, and the
  // next bit is set, so the first byte is never zero and the length stays 16. A first byte of 0x7F
  // gives 0x7F & 0xC0 = 0x40.
  EXPECT_EQ(serial->data[0] & 0xC0, 0x40);

  int critical = -1;
  auto* constraints = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert.get(), NID_basic_constraints, &critical, nullptr));
  ASSERT_TRUE(constraints);
  EXPECT_EQ(critical, 1);
  EXPECT_FALSE(constraints->ca);
  BASIC_CONSTRAINTS_free(constraints);
  // OpenSSL reports all bits set when the extension is absent, so this line proves something only
  // together with the extension count and type checks below.
  EXPECT_TRUE(X509_get_extended_key_usage(cert.get()) & XKU_SSL_SERVER);
  ASSERT_EQ(X509_get_ext_count(cert.get()), 2);  // basic constraints, then the key usage, not critical
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(cert.get(), 0))), NID_basic_constraints);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(cert.get(), 1))), NID_ext_key_usage);
  EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(cert.get(), 1)), 0);
  EXPECT_EQ(X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1), -1);

  int days = 0, seconds = 0;
  ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get()));
  // 10950 days after `now` plus the two days before it.
  EXPECT_EQ(days, 10952);
  // ASN1_TIME holds whole seconds, so `now` goes through time_t to be comparable; the start then
  // lies exactly two days and zero seconds earlier.
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> created(ASN1_TIME_set(nullptr, std::chrono::system_clock::to_time_t(now)),
                                                                &ASN1_TIME_free);
  ASN1_TIME_diff(&days, &seconds, created.get(), X509_get0_notBefore(cert.get()));
  EXPECT_EQ(std::make_pair(days, seconds), std::make_pair(-2, 0));
  // Thirty years on the end lies past 2049, which only the four-digit year form can hold.
  EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(cert.get())), V_ASN1_UTCTIME);
  EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(cert.get())), V_ASN1_GENERALIZEDTIME);
  // 32 hash bytes are 256 bits, at 6 bits a character 43 characters without padding.
  EXPECT_EQ(made->fingerprint.size(), 43u);
  EXPECT_EQ(certificate_fingerprint(made->cert_der), made->fingerprint);
  EXPECT_TRUE(build_tls_config(made->cert_der, made->key_pkcs8));
}

TEST(PhoneCertificate, is_kept_between_runs_and_replaced_when_it_no_longer_fits_its_key) {
  testing::TempDir dir;
  platform::MemorySecretStore secrets;
  std::vector<std::string> warnings;
  auto warn = [&](std::string text) { warnings.push_back(std::move(text)); };
  auto first = load_or_create_certificate(dir.path(), secrets, "key", warn);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(std::filesystem::exists(dir / "cert.der"));
  EXPECT_TRUE(secrets.entries().contains("key"));
  EXPECT_FALSE(std::filesystem::exists(dir / "key.der"));  // the private key never lies in the folder

  auto second = load_or_create_certificate(dir.path(), secrets, "key", warn);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->fingerprint, first->fingerprint);
  EXPECT_EQ(second->cert_der, first->cert_der);
  EXPECT_TRUE(warnings.empty());

  // This certificate is valid in itself but belongs to another key, so only the comparison with
  // the stored key can reject it.
  auto other = generate_phone_certificate(std::chrono::system_clock::now());
  std::ofstream(dir / "cert.der", std::ios::binary | std::ios::trunc) << other->cert_der;
  auto third = load_or_create_certificate(dir.path(), secrets, "key", warn);
  ASSERT_TRUE(third);
  EXPECT_NE(third->fingerprint, first->fingerprint);
  // Differing from both earlier fingerprints shows that a new key was made, rather than the stored
  // key or the foreign certificate being kept.
  EXPECT_NE(third->fingerprint, other->fingerprint);
  EXPECT_EQ(warnings, std::vector<std::string>{"phone link: the saved certificate cannot be used, making a new one"});

  // Now the other half is spoiled: the certificate file still fits the third pair, but its key
  // entry no longer decodes.
  ASSERT_TRUE(secrets.write("key", "not base64!"));
  EXPECT_NE(load_or_create_certificate(dir.path(), secrets, "key", warn)->fingerprint, third->fingerprint);
}

// A certificate renamed whole into a folder that alone cannot be synced is the link's: made once and
// read back, the one a paired phone knows, where the first start was refused beside it in place.
TEST(PhoneCertificate, is_made_once_in_a_folder_that_alone_cannot_be_synced) {
  testing::TempDir dir;
  testing::FailingFolderSync failing(dir.path());
  // Confirms that the sync really fails here; otherwise the test could pass without reaching its
  // case.
  ASSERT_TRUE(testing::FailingFolderSync::fails(dir.path()));
  platform::MemorySecretStore secrets;
  std::vector<std::string> warnings;
  auto warn = [&](std::string text) { warnings.push_back(std::move(text)); };
  auto first = load_or_create_certificate(dir.path(), secrets, "key", warn);
  ASSERT_TRUE(first) << first.error();
  auto second = load_or_create_certificate(dir.path(), secrets, "key", warn);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->fingerprint, first->fingerprint);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace tovrinax::phone_link
