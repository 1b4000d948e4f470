/*
 * Checks the file digests (SHA-256 and SHA-1) and the lookup that answers a pinned digest for a
 * download address. Lookups that need a pin of their own run under a `Pins` object, which writes a
 * catalogue into a temporary folder and points the catalogue variable at it. The two tests about
 * files the program itself names create no `Pins`. Nothing is downloaded: addresses are only
 * looked up as text.
 */
#include "models/model_hashes.hpp"

#include "builtin_catalogue/catalogue_file.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::models {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The SHA-256 of the three bytes "abc". It is the expected result of hashing such a file, and also
// a well-formed 64-digit pin for the lookup tests.
constexpr const char* abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* pinned_url =
    "https://huggingface.co/test-owner/test-model-GGUF/resolve/0123456789abcdef0123456789abcdef01234567/test.gguf";

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file,
// so the next line can already read it.
void write(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A catalogue file that pins `url` to `digest`, in effect while the object lives.
class Pins {
 public:
  explicit Pins(const std::string& body) : env_(model_catalogue_variable, (dir_ / "catalogue.json").string()) {
    write(dir_ / "catalogue.json", body);
  }
  // The two strings are pasted into the JSON unescaped, so neither may hold a quote or a
  // backslash.
  Pins(const std::string& url, const std::string& digest) : Pins(R"({"pins": {")" + url + R"(": ")" + digest + R"("}})") {}

 private:
  // Must stay above `env_`: members are built in this order, and the initialiser of `env_` needs
  // the folder's path. On destruction `env_` goes first, then the folder.
  TempDir dir_;
  ScopedEnv env_;
};

TEST(ModelHashes, sha256_of_a_file_in_one_pass) {
  TempDir dir;
  write(dir / "abc", "abc");
  write(dir / "empty", "");
  EXPECT_EQ(sha256_file(dir / "abc").value(), abc_sha256);
  // An empty file has a digest like any other, that of zero bytes; it is not an error.
  EXPECT_EQ(sha256_file(dir / "empty").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file(dir / "missing").error(), "No such file or directory");
  EXPECT_EQ(sha256_file(dir.path()).error(), "Is a directory");
}

TEST(ModelHashes, only_the_whole_pinned_https_address_has_a_digest) {
  Pins pins(pinned_url, abc_sha256);
  std::string address = pinned_url;
  EXPECT_EQ(pinned_model_digest(address), abc_sha256);
  // 23 is the length of the hub's HTTPS prefix (8 for the scheme, 14 for the host, 1 for the
  // slash), so `substr(23)` is the rest of the address and each variant differs from the pinned
  // one in one respect.
  for (const std::string& other : std::vector<std::string>{
           std::string("http://huggingface.co/") + address.substr(23),  // plain HTTP
           "https://mirror.example/" + address.substr(23),               // another host
           address + "?download=true",                                   // a query
           "https://huggingface.co/test-owner/test-model-GGUF/resolve/main/test.gguf",  // a branch
           "https://HuggingFace.co/" + address.substr(23),               // letter case of the prefix
           "https://huggingface.co/",                                     // the bare prefix
           "",
       })
    EXPECT_EQ(pinned_model_digest(other), std::nullopt) << other;
}

TEST(ModelHashes, files_named_by_this_build_without_a_known_digest_have_no_pin) {
  // The built-in table names the gemma 4 files; their published digests are not part of this
  // build, so no pin is answered and the download takes the digest the hub publishes.
  EXPECT_EQ(pinned_model_digest("https://huggingface.co/unsloth/gemma-4-E2B-it-qat-GGUF/resolve/"
                                "66a399f68ddd113b06dff02fca9523e55465d11d/gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf"),
            std::nullopt);
}

TEST(ModelHashes, the_whisper_cpp_files_carry_the_sha1_their_project_publishes) {
  const std::string prefix = "https://huggingface.co/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/";
  EXPECT_EQ(pinned_model_digest(prefix + "ggml-tiny.bin"), "bd577a113a864445d4c299885e0cb97d4ba92b5f");
  EXPECT_EQ(pinned_model_digest(prefix + "ggml-large-v3-turbo-q5_0.bin"), "e050f7970618a659205450ad97eb95a18d69c9ee");
  // No digest is published by the project for the other quantisations: the hub's decides.
  EXPECT_EQ(pinned_model_digest(prefix + "ggml-tiny-q5_1.bin"), std::nullopt);
  EXPECT_EQ(pinned_model_digest(prefix + "ggml-medium-q5_0.bin"), std::nullopt);
}

TEST(ModelHashes, a_forty_digit_pin_is_a_sha1) {
  TempDir dir;
  const std::string abc_sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
  // The comma operator writes the file first and then yields its path, so the file exists when it
  // is hashed.
  EXPECT_EQ(sha1_file((write(dir / "abc", "abc"), dir / "abc")).value(), abc_sha1);
  Pins pins(pinned_url, abc_sha1);
  EXPECT_EQ(pinned_model_digest(pinned_url), abc_sha1);
}

TEST(ModelHashes, a_pin_that_is_not_a_sha256_or_sha1_is_ignored) {
  // The lengths lie just beside the accepted ones (63 against 64, 39 and 41 against 40), and the
  // 'g' strings have a right length but are not hexadecimal.
  for (std::string digest : {std::string("abc"), std::string(64, 'g'), std::string(63, 'a'), std::string(40, 'g'),
                             std::string(41, 'a'), std::string(39, 'a')}) {
    Pins pins(pinned_url, digest);
    EXPECT_EQ(pinned_model_digest(pinned_url), std::nullopt) << digest;
  }
  // A catalogue that is not JSON must lead to "no pin", not to an exception out of the lookup.
  Pins broken("{not json");
  EXPECT_EQ(pinned_model_digest(pinned_url), std::nullopt);
}

}  // namespace
}  // namespace tovrinax::models
