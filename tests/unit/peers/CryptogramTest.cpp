/*
 * Checks how CCryptogram agrees on a secret, pads and encrypts, and refuses bad numbers. One side
 * makes its key pair at once and passes prime, generator and public key on as hex; the other makes
 * its pair from these and returns its own public key. setEncryptParameters gives 1 when it takes
 * over a prime and generator, 0 when it takes only a key for the pair it has, and -1 when it
 * refuses. Where the exact ciphertext matters, the test recomputes it with OpenSSL's DES.
 */
#include <gtest/gtest.h>

#include "peers/CCryptogram.h"

namespace velto {
namespace {

using namespace std::string_literals;

/// The greatest safe prime of 128 bits, 2^128 - 15449.
constexpr char kPrime[] = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFC3A7";

// Needs an even number of digits, two for each byte: "0A05" gives the bytes 10 and 5.
std::string Bytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t at = 0; at < hex.size(); at += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    return bytes;
}

std::string Encrypted(CCryptogram& crypt, std::string_view plaintext) {
    CBiDirectionString buffer;
    buffer.push_back(plaintext);
    EXPECT_EQ(crypt.EncryptMsg(buffer), 0);
    return std::string(buffer.View());
}

/// DES-CBC of whole blocks, with the secret's first half as IV and its second half as key.
std::string EncryptedUnder(std::string secret, std::string blocks) {
    // Both strings are taken by value because the encryption works in place and also overwrites
    // the IV. The secret must hold 16 bytes, as halves[1] is its bytes 8 to 15.
    auto* halves = reinterpret_cast<DES_cblock*>(secret.data());
    auto* bytes = reinterpret_cast<unsigned char*>(blocks.data());
    DES_key_schedule schedule;
    // The key is raw bytes of a shared secret, so it need not have the odd parity that the checked
    // call demands.
    DES_set_key_unchecked(&halves[1], &schedule);
    DES_ncbc_encrypt(bytes, bytes, std::ssize(blocks), &schedule, &halves[0], DES_ENCRYPT);
    return blocks;
}

TEST(Cryptogram, TwoSidesAgreeAndEveryLengthComesBack) {
    CCryptogram leader(CCryptogram::KeyPair::Now);
    CCryptogram other(CCryptogram::KeyPair::Later);
    EXPECT_EQ(leader.GetPrimeHex().size(), 32U);
    EXPECT_EQ(leader.GetGeneratorHex(), "05");
    // This order matters: the other side has no public key to give back until it has received the
    // leader's prime and generator.
    EXPECT_EQ(other.setEncryptParameters(leader.GetPrimeHex(), "05", leader.GetPublicKeyHex()), 1);
    EXPECT_EQ(leader.setEncryptParameters("", "", other.GetPublicKeyHex()), 0);

    CCryptogram copy = other;
    for (int length = 0; length <= 17; ++length) {
        const std::string plaintext(length, 'x');
        CBiDirectionString buffer;
        buffer.push_back(Encrypted(leader, plaintext));
        copy.DecryptMsg(buffer);
        // Zeros fill the last block: 9 bytes gain 7, while 0, 8 and 16 bytes gain none. Decryption
        // leaves the zeros in place.
        EXPECT_EQ(buffer.View(), plaintext + std::string((8 - length % 8) % 8, '\0'));
    }
}

// With g for the member's key, the secret is our own public key, so the test can know it.
TEST(Cryptogram, ABufferWithoutRoomForThePaddingIsLeftAlone) {
    CCryptogram crypt(CCryptogram::KeyPair::Now);
    ASSERT_EQ(crypt.setEncryptParameters("", "", "07"), 0);
    CBiDirectionString buffer;
    // With the two bytes in front the text has 2001 bytes and needs 7 more to reach 2008.
    buffer.push_back(std::string(1999, 'x'));
    buffer.push_front("kk");
    EXPECT_EQ(crypt.EncryptMsg(buffer), -1);
    EXPECT_EQ(buffer.View(), "kk" + std::string(1999, 'x'));
}

TEST(Cryptogram, AShortSecretStaysAtTheStartOfItsBuffer) {
    CCryptogram crypt(CCryptogram::KeyPair::Later);
    for (const std::size_t secretSize : {16, 15}) {
        // Each call draws a new key pair. A public key of 15 bytes needs a zero leading byte,
        // about one draw in 256, so the second size takes many rounds.
        do {
            ASSERT_EQ(crypt.setEncryptParameters(kPrime, "05", "05"), 1);
        } while (crypt.GetPublicKeyHex().size() != 2 * secretSize);
        std::string secret = Bytes(crypt.GetPublicKeyHex());
        // The zero goes at the end, so a 15-byte secret keeps its first byte in place and the last
        // byte of the DES key is 0.
        secret.resize(16);
        EXPECT_EQ(crypt.KeyCheckBytes(), (std::string{secret[0], secret[8]}));
        // The s suffix keeps the seven zeros, which a plain C string would lose; 9 and 7 make two
        // blocks.
        EXPECT_EQ(Encrypted(crypt, "nine byte"), EncryptedUnder(secret, "nine byte\0\0\0\0\0\0\0"s));
    }
}

TEST(Cryptogram, UnsoundNumbersAreRefusedAndChangeNothing) {
    const std::string prime = kPrime;
    const std::string primeLessOne = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFC3A6";
    // The rows go from malformed hex to primes of the wrong size (hex 17 is 23, and a leading 01
    // makes 129 bits), an even modulus, and generators and keys at the edges. Modulo the prime, 1
    // and the prime less one generate at most two values. The last two rows give no prime, so the
    // key is judged against the pair already held.
    const std::array<std::string, 3> cases[] = {
        {prime + "x", "05", "07"},
        {prime, "05", "-7"},
        {prime, "0x5", "07"},
        {"17", "05", "07"},
        {"01" + prime, "05", "07"},
        {primeLessOne, "05", "07"},
        {prime, "01", "07"},
        {prime, primeLessOne, "07"},
        {prime, "05", "00"},
        {prime, "05", "01"},
        {prime, "05", primeLessOne},
        {prime, "05", prime},
        {prime, "05", ""},
        {"", "", ""},
        {"", "", "01"},
    };
    CCryptogram crypt(CCryptogram::KeyPair::Now);
    const KeyTexts before = crypt.Texts();
    for (const auto& [p, g, key] : cases) {
        EXPECT_EQ(crypt.setEncryptParameters(p, g, key), -1) << p << ' ' << g << ' ' << key;
        EXPECT_FALSE(crypt.IsReady());
        EXPECT_EQ(crypt.Texts(), before);
    }
    EXPECT_EQ(CCryptogram(CCryptogram::KeyPair::Later).setEncryptParameters("", "", "07"), -1) << "no key pair";
}

}  // namespace
}  // namespace velto
