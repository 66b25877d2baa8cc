#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "base/Time.h"

namespace velto {

/// When each name last did something that may be done once a period. A name is kept for one period, and a table
/// that is full refuses new names until the purge. The owner's lock guards it.
class NamePace {
public:
    NamePace(std::chrono::milliseconds period, std::size_t mostNames) : period_(period), mostNames_(mostNames) {}

    /// Whether the name may go now: it has not gone within the period, and there is room for it.
    bool Allows(std::string_view name, const ACE_Time_Value& now) const;
    /// It went now.
    void Note(const std::string& name, const ACE_Time_Value& now);
    void ForgetOld(const ACE_Time_Value& now);
    void Clear() { last_.clear(); }

private:
    std::chrono::milliseconds period_;
    std::size_t mostNames_;
    std::map<std::string, ACE_Time_Value, std::less<>> last_;
};

}  // namespace velto
