#pragma once

#include <openssl/bn.h>
#include <openssl/des.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/CBiDirectionString.h"

namespace velto {

/// The numbers of a key agreement in hexadecimal, from one side's point of view. An absent one is empty.
struct KeyTexts {
    std::string p;
    std::string g;
    std::string ownKey;
    std::string peerKey;

    bool HasOffer() const { return !p.empty() && !g.empty() && !ownKey.empty(); }
    bool IsComplete() const { return HasOffer() && !peerKey.empty(); }
    /// The same agreement as the other side sees it.
    KeyTexts Mirrored() const { return {p, g, peerKey, ownKey}; }

    /// Those that are present.
    std::vector<std::string> InWireOrder() const {
        std::vector<std::string> numbers{p, g, ownKey, peerKey};
        std::erase(numbers, "");
        return numbers;
    }

    bool operator==(const KeyTexts&) const = default;
};

/// One member's Diffie-Hellman agreement and the DES key that comes of it. Once ready, it stays ready.
class CCryptogram {
public:
    enum class KeyPair { Later, Now };
    static constexpr int kKeyCheckSize = 2;

    /// Now makes parameters and a key pair of its own; a failure leaves them absent. Later starts without numbers.
    explicit CCryptogram(KeyPair keyPair);
    CCryptogram(const CCryptogram&) = default;
    CCryptogram& operator=(const CCryptogram&) = default;
    ~CCryptogram() { Cleanup(); }

    /// 0 or -1.
    int GenerateLocalKey(KeyPair keyPair);

    /// Takes the member's key and derives the DES key. With p and g it adopts them first, makes a key pair for them and
    /// gives 1; with empty ones it keeps its own and gives 0. Gives -1 and changes nothing when a number is unsound.
    int setEncryptParameters(std::string_view p, std::string_view g, std::string_view peerKey);
    bool IsReady() const { return ready_; }
    /// A frame under this key has come from the member, so it held the key too. Plain frames after that mean it has
    /// lost it; plain frames before are only the end of the agreement, on a side that is not yet ready.
    void NoteUsedByMember() { usedByMember_ = true; }
    bool IsUsedByMember() const { return usedByMember_; }

    /// In place, filling the last block with zeros. 0, or -1 when the buffer has no room for that.
    int EncryptMsg(CBiDirectionString& buffer);
    /// In place, keeping the length.
    int DecryptMsg(CBiDirectionString& buffer);

    /// The bytes that go in front of every plaintext, by which the receiver knows that its key is the right one.
    std::string_view KeyCheckBytes() const { return {keyCheck_.data(), keyCheck_.size()}; }
    bool CheckKeyBytes(std::string_view plaintext) const { return plaintext.starts_with(KeyCheckBytes()); }

    std::string GetPrimeHex() const { return BNToHex(p_.Get()); }
    std::string GetGeneratorHex() const { return BNToHex(g_.Get()); }
    std::string GetPublicKeyHex() const { return BNToHex(publicKey_.Get()); }
    std::string GetPeerKeyHex() const { return BNToHex(peerKey_.Get()); }
    KeyTexts Texts() const { return {GetPrimeHex(), GetGeneratorHex(), GetPublicKeyHex(), GetPeerKeyHex()}; }
    static std::string BNToHex(const BIGNUM* number);

    /// Wipes every number and key.
    void Cleanup();

private:
    /// A big number, or none, that copies by value and is wiped when it goes.
    class Number {
    public:
        explicit Number(BIGNUM* owned = nullptr) : number_(owned) {}
        Number(const Number& other) : number_(BN_dup(other.number_)) {}
        Number& operator=(Number other) noexcept {
            std::swap(number_, other.number_);
            return *this;
        }
        ~Number() { BN_clear_free(number_); }

        /// None unless the text is hexadecimal digits and nothing else.
        static Number FromHex(std::string_view text);
        BIGNUM* Get() const { return number_; }
        explicit operator bool() const { return number_ != nullptr; }

    private:
        BIGNUM* number_;
    };

    void LogParameterProblems() const;
    bool AdoptParameters(std::string_view p, std::string_view g);
    bool GenerateKeyPair();
    bool GenerateEncryptKey();
    /// Whether the number lies in 2..p-2; the others give a secret that anyone can tell.
    bool IsGroupElement(const Number& number) const;
    /// The base to the power of the private key, modulo p.
    Number Raise(const Number& base) const;
    void RunCipher(char* bytes, int length, DES_cblock& chain, int direction);

    bool ready_ = false;
    bool usedByMember_ = false;
    Number p_;
    Number g_;
    Number privateKey_;
    Number publicKey_;
    Number peerKey_;
    std::array<char, kKeyCheckSize> keyCheck_{};
    /// For both directions, and never advanced: each message starts from it.
    DES_cblock iv_{};
    DES_key_schedule schedule_{};
};

}  // namespace velto
