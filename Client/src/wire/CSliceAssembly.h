#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/Time.h"

namespace velto {

/// One sliced message being put together. It holds only the bytes that have arrived, whatever count was claimed.
class CSliceAssembly {
public:
    explicit CSliceAssembly(int count) : count_(count) {}

    /// 0, or -1 for an index outside the message or a slice that would leave a gap in it.
    int StoreSlice(int index, std::string_view bytes);

    bool IsComplete() const { return slices_.size() == static_cast<std::size_t>(count_); }
    /// The body as it would have arrived in one frame: ending with ";" and NUL.
    std::string Join() const;

    const ACE_Time_Value& Created() const { return created_; }
    /// About how much memory this takes.
    std::size_t Cost() const;

private:
    int count_;
    ACE_Time_Value created_ = platform::Now();
    std::map<int, std::string> slices_;
};

/// One sender's partial messages, by the sequence number of their first slice.
struct CSliceTable {
    /// The message that the slice belongs to, made with that count when it is the first to arrive.
    CSliceAssembly& AddSlice(int firstSequence, int count, int index, std::string_view bytes);

    std::map<int, CSliceAssembly> messages;
};

}  // namespace velto
