#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/test_support.h"

namespace kp::platform {
namespace {

std::string hexOf(const Result<std::vector<unsigned char>>& digest) {
  return digest ? HexText(*digest) : "error: " + digest.error().message();
}

// Digests of the whole input, one Update or none.
TEST(DigestTest, KnownVectors) {
  const std::string million(1000000, 'a');
  const struct {
    DigestAlgorithm algorithm;
    std::string input;
    const char* hex;
  } cases[] = {
      {DigestAlgorithm::kMd5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestAlgorithm::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestAlgorithm::kMd5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {DigestAlgorithm::kSha256, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestAlgorithm::kSha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::kSha256, million,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // A NUL byte is data like any other.
      {DigestAlgorithm::kSha256, std::string("\0", 1),
       "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(hexOf(DigestOf(c.algorithm, c.input)), c.hex);
    Digest digest(c.algorithm);
    digest.Update(c.input);
    EXPECT_EQ(hexOf(digest.Finish()), c.hex);
  }
}

// Where the input is cut into pieces does not change the digest.
TEST(DigestTest, PiecesGiveTheDigestOfTheWhole) {
  std::string input;
  for (int i = 0; i < 200000; ++i) {
    input.push_back(static_cast<char>((i * 7919) % 251));
  }
  for (const DigestAlgorithm algorithm : {DigestAlgorithm::kMd5, DigestAlgorithm::kSha256}) {
    const std::string whole = hexOf(DigestOf(algorithm, input));
    for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64},
                                    std::size_t{65}, std::size_t{4096}, std::size_t{65537}}) {
      SCOPED_TRACE(piece);
      Digest digest(algorithm);
      for (std::size_t at = 0; at < input.size(); at += piece) {
        digest.Update(std::string_view(input).substr(at, piece));
        digest.Update("");
      }
      EXPECT_EQ(hexOf(digest.Finish()), whole);
    }
  }
}

TEST(DigestTest, FinishEndsTheDigest) {
  Digest digest(DigestAlgorithm::kMd5);
  digest.Update("abc");
  ASSERT_EQ(hexOf(digest.Finish()), "900150983cd24fb0d6963f7d28e17f72");
  digest.Update("more");
  const Result<std::vector<unsigned char>> again = digest.Finish();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "MD5 digest: finished already");

  // A moved digest goes on where the original stood.
  Digest first(DigestAlgorithm::kSha256);
  first.Update("a");
  Digest second = std::move(first);
  second.Update("bc");
  EXPECT_EQ(hexOf(second.Finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestTest, HexText) {
  const unsigned char bytes[] = {0x00, 0x0f, 0x10, 0xa5, 0xff};
  EXPECT_EQ(HexText(bytes), "000f10a5ff");
  EXPECT_EQ(HexText({}), "");
}

TEST(RandomBytesTest, FillsTheWholeBufferWithFreshBytes) {
  // 4 KiB of zeros: a source that filled only part of it, or always gave the
  // same bytes, shows up as zero runs or repeated buffers.
  std::set<std::vector<unsigned char>> seen;
  for (int round = 0; round < 4; ++round) {
    std::vector<unsigned char> buffer(4096, 0);
    ASSERT_OK(RandomBytes(buffer));
    std::size_t longestZeroRun = 0;
    std::size_t run = 0;
    for (const unsigned char byte : buffer) {
      run = byte == 0 ? run + 1 : 0;
      longestZeroRun = std::max(longestZeroRun, run);
    }
    EXPECT_LT(longestZeroRun, 8u);  // 8 zero bytes in a row: 1 in 2^64 per position
    seen.insert(buffer);
  }
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_OK(RandomBytes({}));
}

}  // namespace
}  // namespace kp::platform
