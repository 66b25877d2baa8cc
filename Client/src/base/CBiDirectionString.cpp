#include "base/CBiDirectionString.h"

#include <cstring>

namespace velto {

CBiDirectionString::CBiDirectionString(const void* bytes, int length) {
    if (length < kBackCapacity) push_back(bytes, length);
}

CBiDirectionString::CBiDirectionString(const CBiDirectionString& other) {
    if (other.length() > kBackCapacity) begin_ = end_ = other.begin_;
    push_back(other.View());
}

void CBiDirectionString::Release() {
    delete this;
}

void CBiDirectionString::reset() {
    bytes_.fill(0);
    begin_ = end_ = kMiddle;
}

char* CBiDirectionString::push_back(const void* bytes, int length) {
    if (bytes != nullptr && length > 0 && length <= BackRoom()) {
        std::memcpy(bytes_.data() + end_, bytes, length);
        end_ += length;
    }
    return getBuffer();
}

char* CBiDirectionString::push_front(const void* bytes, int length) {
    if (bytes != nullptr && length > 0 && length <= FrontRoom()) {
        begin_ -= length;
        std::memcpy(getBuffer(), bytes, length);
    }
    return getBuffer();
}

int CBiDirectionString::pop_front(int count) {
    if (count > length() || count <= -FrontRoom()) return -1;
    begin_ += count;
    return 0;
}

int CBiDirectionString::push_end_index(int count) {
    if (count > BackRoom() || count < -length()) return -1;
    end_ += count;
    return 0;
}

}  // namespace velto
