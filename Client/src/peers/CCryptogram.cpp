/*
 * Agrees on a secret with a peer by Diffie-Hellman and uses it for DES in CBC mode. One side makes
 * p, g and a key pair with GenerateLocalKey; the other adopts them in setEncryptParameters, which
 * makes a pair of its own and derives the key. The first side then passes that public key to its
 * own setEncryptParameters and arrives at the same secret. EncryptMsg and DecryptMsg rely on the
 * IV and schedule that this derivation leaves, so it must succeed before they are used.
 */
#include "peers/CCryptogram.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

#include "base/Log.h"

// Peers speak a 128-bit prime, which libcrypto's own Diffie-Hellman calls refuse, so the agreement is done here with
// its big numbers.
namespace velto {
namespace {

constexpr int kPrimeBits = 128;
// Sixteen bytes, which GenerateEncryptKey splits into an eight-byte IV and an eight-byte DES key.
constexpr int kSecretSize = kPrimeBits / 8;
constexpr int kBlockSize = 8;
constexpr BN_ULONG kGenerator = 5;
/// A safe prime with this remainder has 5 for a generator.
constexpr BN_ULONG kPrimeStep = 60;
// 23 leaves 3 modulo 5, which makes 5 a non-square modulo the prime, and 11 modulo 12, as every
// safe prime above 7 does.
constexpr BN_ULONG kPrimeRemainder = 23;
/// Stirred into the system's randomness. Nothing depends on its being secret.
constexpr char kSeedText[64] = "a fixed text that is stirred into the pool before each key pair";

using Scratch = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

Scratch MakeScratch() {
    return {BN_CTX_new(), BN_CTX_free};
}

// Null when memory runs out. The caller owns the result and hands it to a Number, which frees it.
BIGNUM* FromWord(BN_ULONG value) {
    BIGNUM* number = BN_new();
    if (number != nullptr) BN_set_word(number, value);
    return number;
}

}  // namespace

CCryptogram::Number CCryptogram::Number::FromHex(std::string_view text) {
    constexpr std::size_t kLongestText = 2 * 2 * kSecretSize;
    BIGNUM* number = nullptr;
    // BN_hex2bn would accept a minus sign and stop quietly at the first foreign character, so the
    // digits are checked beforehand. The limit is 64 digits, twice what 128 bits need.
    if (text.size() <= kLongestText && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos) {
        BN_hex2bn(&number, std::string(text).c_str());
    }
    return Number(number);
}

CCryptogram::CCryptogram(KeyPair keyPair) {
    GenerateLocalKey(keyPair);
}

int CCryptogram::GenerateLocalKey(KeyPair keyPair) {
    // The search for a prime holds up the loop for milliseconds, and anyone's datagram can lead here.
    if (keyPair == KeyPair::Later) return 0;

    RAND_seed(kSeedText, sizeof kSeedText);
    const Number prime(BN_new());
    const Number step(FromWord(kPrimeStep));
    const Number remainder(FromWord(kPrimeRemainder));
    if (!prime || !step || !remainder) return -1;
    if (BN_generate_prime_ex(prime.Get(), kPrimeBits, /*safe=*/1, step.Get(), remainder.Get(), nullptr) != 1) return -1;
    p_ = prime;
    g_ = Number(FromWord(kGenerator));
    // Copying a Number allocates and can leave it empty, so the members are tested even though
    // their sources were sound.
    if (!p_ || !g_) return -1;

    LogParameterProblems();
    if (!GenerateKeyPair()) return -1;

    const auto self = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this));
    LogAlways("CryptDbg p in CCryptogram::GenerateLocalKey: %s (this=%.8X)\n", GetPrimeHex().c_str(), self);
    LogAlways("CryptDbg g in CCryptogram::GenerateLocalKey: %s (this=%.8X)\n", GetGeneratorHex().c_str(), self);
    return 0;
}

// Only reports: GenerateLocalKey goes on to make the key pair whatever is found here.
void CCryptogram::LogParameterProblems() const {
    // For an odd p the shift gives (p - 1) / 2, which must be prime too: 23 gives 11. The Number
    // is const, but the BIGNUM behind it can still be changed.
    const Number half = p_;
    if (BN_check_prime(p_.Get(), nullptr, nullptr) != 1) {
        LogAlways("p value is not prime\n");
    } else if (!half || BN_rshift1(half.Get(), p_.Get()) != 1 || BN_check_prime(half.Get(), nullptr, nullptr) != 1) {
        LogAlways("p value is not a safe prime\n");
    }
    // An odd p that ends in 3 or 7 leaves 3 or 2 modulo 5, and then 5 is not a square modulo p. A
    // p of the form 60k + 23 ends in 3.
    if (BN_is_word(g_.Get(), kGenerator) == 0) {
        LogAlways("unable to check the generator value\n");
    } else if (const BN_ULONG lastDigit = BN_mod_word(p_.Get(), 10); lastDigit != 3 && lastDigit != 7) {
        LogAlways("the g value is not a generator\n");
    }
}

int CCryptogram::setEncryptParameters(std::string_view p, std::string_view g, std::string_view peerKey) {
    // Work on a copy, so that a refusal leaves no half-adopted numbers behind.
    CCryptogram next = *this;
    // One of p and g without the other counts as neither, and the present numbers stay.
    const bool adopting = !p.empty() && !g.empty();
    if (adopting && !next.AdoptParameters(p, g)) return -1;
    // Without a new peer key the one taken earlier is used again; GenerateEncryptKey refuses if
    // there is none.
    if (!peerKey.empty()) {
        LogDebug("Now set pubkey:%s\n", std::string(peerKey).c_str());
        next.peerKey_ = Number::FromHex(peerKey);
        if (!next.peerKey_) return -1;
    }
    // The pair belongs to the adopted p and g, so it is made after them and before the secret,
    // which needs the private key.
    if (adopting && !next.GenerateKeyPair()) {
        LogAlways("DH_generate_key failed in CCryptogram::setEncryptParameters!\n");
        return -1;
    }
    if (!next.GenerateEncryptKey()) return -1;

    *this = next;
    ready_ = true;
    // The key is newly derived, so no frame from the member has shown yet that it holds it.
    usedByMember_ = false;
    return adopting ? 1 : 0;
}

bool CCryptogram::AdoptParameters(std::string_view p, std::string_view g) {
    LogDebug("Now set p:%s\n", std::string(p).c_str());
    LogDebug("Now set g:%s\n", std::string(g).c_str());
    p_ = Number::FromHex(p);
    g_ = Number::FromHex(g);
    // Raise uses Montgomery arithmetic, which needs an odd modulus. With exactly 128 bits in p,
    // every result below it fits the 16-byte secret buffer.
    return p_ && BN_num_bits(p_.Get()) == kPrimeBits && BN_is_odd(p_.Get()) == 1 && IsGroupElement(g_);
}

bool CCryptogram::GenerateKeyPair() {
    privateKey_ = Number(BN_secure_new());
    // 127 bits with the top one set put the private key between 2^126 and 2^127 - 1, below any
    // 128-bit p.
    if (!privateKey_ || BN_priv_rand(privateKey_.Get(), kPrimeBits - 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1) {
        return false;
    }
    publicKey_ = Raise(g_);
    return IsGroupElement(publicKey_);
}

bool CCryptogram::GenerateEncryptKey() {
    if (!privateKey_ || !peerKey_) {
        LogAlways("dh_context or PeerSharedKey not initialized in CCryptogram::GenerateEncryptKey\n");
        return false;
    }
    if (!IsGroupElement(peerKey_)) return false;
    const Number shared = Raise(peerKey_);
    if (!IsGroupElement(shared)) return false;

    // A secret with leading zero bytes stays at the start of the buffer, and the rest is zero.
    std::array<DES_cblock, 2> secret{};
    BN_bn2bin(shared.Get(), reinterpret_cast<unsigned char*>(secret.data()));
    auto& [iv, key] = secret;
    std::memcpy(iv_, iv, sizeof iv_);
    // The first bytes of the IV and of the key, bytes 0 and 8 of the secret, serve as the check
    // bytes.
    keyCheck_ = {static_cast<char>(iv[0]), static_cast<char>(key[0])};
    // The unchecked call takes any eight bytes whatever their parity bits, which an agreed secret
    // does not set.
    DES_set_key_unchecked(&key, &schedule_);
    OPENSSL_cleanse(secret.data(), sizeof secret);

    LogDebug("!!!!!p in key generation: %s\n", GetPrimeHex().c_str());
    LogDebug("!!!!!g in key generation: %s\n", GetGeneratorHex().c_str());
    LogDebug("!!!!!pubkey in key generation: %s\n", GetPeerKeyHex().c_str());
    return true;
}

bool CCryptogram::IsGroupElement(const Number& number) const {
    // The limit becomes p - 1 and both comparisons are strict: for p = 23 the numbers 2 to 21
    // pass.
    const Number limit = p_;
    return number && limit && BN_sub_word(limit.Get(), 1) == 1 && BN_cmp(number.Get(), BN_value_one()) > 0 &&
           BN_cmp(number.Get(), limit.Get()) < 0;
}

CCryptogram::Number CCryptogram::Raise(const Number& base) const {
    Number power(BN_new());
    const Scratch scratch = MakeScratch();
    if (!power || !scratch) return Number();
    // The constant-time variant keeps the duration from depending on the private exponent.
    const int done =
        BN_mod_exp_mont_consttime(power.Get(), base.Get(), privateKey_.Get(), p_.Get(), scratch.get(), nullptr);
    return done == 1 ? power : Number();
}

int CCryptogram::EncryptMsg(CBiDirectionString& buffer) {
    constexpr char kZeros[kBlockSize] = {};
    // The distance to the next multiple of 8: a length of 13 gives 3, and 16 gives 0.
    const int padding = -buffer.length() & (kBlockSize - 1);
    if (padding > buffer.BackRoom()) return -1;
    buffer.push_back(kZeros, padding);

    DES_cblock chain;
    // The cipher overwrites the chain it is given, so it gets a copy and iv_ stays as it was for
    // the next message.
    std::memcpy(chain, iv_, sizeof chain);
    RunCipher(buffer.getBuffer(), buffer.length(), chain, DES_ENCRYPT);
    return 0;
}

int CCryptogram::DecryptMsg(CBiDirectionString& buffer) {
    const int partial = buffer.length() % kBlockSize;
    const int whole = buffer.length() - partial;
    DES_cblock chain;
    std::memcpy(chain, iv_, sizeof chain);
    RunCipher(buffer.getBuffer(), whole, chain, DES_DECRYPT);

    // The cipher reads whole blocks only, and must not read past the data.
    if (partial > 0) {
        char block[kBlockSize] = {};
        std::memcpy(block, buffer.getBuffer() + whole, partial);
        // The chain carries on from the whole blocks. Of 20 bytes, 16 were decrypted in place; the
        // last 4 pass through this padded block, and only 4 are copied back.
        RunCipher(block, kBlockSize, chain, DES_DECRYPT);
        std::memcpy(buffer.getBuffer() + whole, block, partial);
    }
    return 0;
}

void CCryptogram::RunCipher(char* bytes, int length, DES_cblock& chain, int direction) {
    auto* inPlace = reinterpret_cast<unsigned char*>(bytes);
    DES_ncbc_encrypt(inPlace, inPlace, length, &schedule_, &chain, direction);
}

std::string CCryptogram::BNToHex(const BIGNUM* number) {
    char* digits = number != nullptr ? BN_bn2hex(number) : nullptr;
    std::string text = digits != nullptr ? digits : "";
    // BN_bn2hex allocates the text with the library's allocator, so it is released there; null is
    // accepted.
    OPENSSL_free(digits);
    return text;
}

void CCryptogram::Cleanup() {
    ready_ = false;
    usedByMember_ = false;
    // The assignment swaps the old number into a temporary, whose destructor wipes and frees it.
    for (Number* number : {&p_, &g_, &privateKey_, &publicKey_, &peerKey_}) *number = Number();
    OPENSSL_cleanse(iv_, sizeof iv_);
    OPENSSL_cleanse(&schedule_, sizeof schedule_);
}

}  // namespace velto
