/*
 * Checks the hash against known digests, then checks that feeding data in pieces gives the same
 * digest as hashing it at once.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrix {
namespace {

TEST(Sha256Test, KnownVectors) {
  struct Vector {
    std::string input, hex;
  };
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& v : vectors) {
    // Cut to 60 characters, so a failure does not print a million letters.
    SCOPED_TRACE(v.input.substr(0, 60));
    EXPECT_EQ(sha256Hex(v.input), v.hex);
  }
}

TEST(Sha256Test, PiecesEqualOneShot) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(i * 31 + i / 7));
  // The pieces run 1, 4, 13, 40, 121, 364, 72 and so on; the added 1 keeps them from reaching 0,
  // which would stall the loop, and substr shortens the last one.
  Sha256 hash;
  // Uneven pieces cross the 64-byte block boundaries at every offset.
  for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 1021 + 1)
    hash.update(std::string_view(data).substr(at, piece));
  EXPECT_EQ(hash.finishHex(), sha256Hex(data));

  // A finished hash starts over.
  hash.update("abc");
  EXPECT_EQ(hash.finishHex(), sha256Hex("abc"));
}

}  // namespace
}  // namespace veltrix
