#pragma once

#include <string>

namespace velto {

/// The MD5 digest (RFC 1321) of a C string.
class CMD5 {
public:
    virtual ~CMD5() = default;

    /// Remembers the text, which stays the caller's, and computes its digest. Always true.
    bool Digest(const char* text);
    /// Computes the digest of the remembered text. Always true.
    bool Compute();
    /// 32 lower-case hexadecimal digits; null before the first Digest.
    const char* GetHexDigest() const { return valid_ ? hex_.c_str() : nullptr; }

private:
    bool valid_ = false;
    std::string hex_;
    const char* text_ = nullptr;
};

std::string Md5Hex(const std::string& text);

}  // namespace velto
