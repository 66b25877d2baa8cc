#include "base/KeyedHash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>

#include "platform/Random.h"

namespace velto {
namespace {

std::optional<KeyedHash::Secret> DrawSecret() {
    KeyedHash::Secret secret{};
    if (platform::BCryptGenRandom(secret) == 0) return secret;
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) == 1) return secret;
    return std::nullopt;
}

}  // namespace

struct KeyedHash::Context {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* context = nullptr;

    ~Context() {
        EVP_MAC_CTX_free(context);
        EVP_MAC_free(mac);
    }
};

KeyedHash::KeyedHash() {
    if (const auto secret = DrawSecret()) {
        KeyedHash keyed(*secret);
        context_ = std::move(keyed.context_);
    }
}

KeyedHash::KeyedHash(const Secret& secret) {
    auto context = std::make_unique<Context>();
    context->mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (context->mac == nullptr) return;
    context->context = EVP_MAC_CTX_new(context->mac);
    std::size_t size = sizeof(std::uint64_t);
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_END};
    if (context->context == nullptr || EVP_MAC_init(context->context, secret.data(), secret.size(), parameters) != 1)
        return;
    context_ = std::move(context);
}

KeyedHash::~KeyedHash() = default;

/// Starting again without a key keeps the key that the context has.
std::optional<std::uint64_t> KeyedHash::Of(std::span<const std::uint8_t> bytes) const {
    if (!context_) return std::nullopt;
    EVP_MAC_CTX* context = context_->context;
    std::array<std::uint8_t, sizeof(std::uint64_t)> digest{};
    std::size_t length = 0;
    if (EVP_MAC_init(context, nullptr, 0, nullptr) != 1 || EVP_MAC_update(context, bytes.data(), bytes.size()) != 1 ||
        EVP_MAC_final(context, digest.data(), &length, digest.size()) != 1 || length != digest.size()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
}

std::optional<std::uint64_t> KeyedHash::Next() {
    std::array<std::uint8_t, sizeof drawn_> count{};
    std::memcpy(count.data(), &drawn_, sizeof drawn_);
    ++drawn_;
    return Of(count);
}

}  // namespace velto
