#include "wire/CSliceAssembly.h"

#include "wire/CMessageBuilder.h"
#include "wire/StunFrame.h"

namespace velto {

int CSliceAssembly::StoreSlice(int index, std::string_view bytes) {
    if (index >= count_ || (index < count_ - 1 && bytes.size() < kSliceSize)) return -1;
    slices_[index] = bytes.substr(0, kSliceSize);
    return 0;
}

std::string CSliceAssembly::Join() const {
    std::string message;
    message.reserve(slices_.size() * kSliceSize + kFrameEnd.size());
    for (const auto& [index, bytes] : slices_) message += bytes;
    // A body brings its own final separator. A second one would become part of a raw last field.
    if (!message.ends_with(kSeparator)) message += kSeparator;
    message += '\0';
    return message;
}

std::size_t CSliceAssembly::Cost() const {
    constexpr std::size_t kBookkeeping = 300;
    return kBookkeeping + slices_.size() * kSliceSize;
}

CSliceAssembly& CSliceTable::AddSlice(int firstSequence, int count, int index, std::string_view bytes) {
    CSliceAssembly& message = messages.try_emplace(firstSequence, count).first->second;
    message.StoreSlice(index, bytes);
    return message;
}

}  // namespace velto
