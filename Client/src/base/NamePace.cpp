#include "base/NamePace.h"

namespace velto {

bool NamePace::Allows(std::string_view name, const ACE_Time_Value& now) const {
    const auto last = last_.find(name);
    return last != last_.end() ? Elapsed(last->second, now) >= period_ : last_.size() < mostNames_;
}

void NamePace::Note(const std::string& name, const ACE_Time_Value& now) {
    last_.insert_or_assign(name, now);
}

void NamePace::ForgetOld(const ACE_Time_Value& now) {
    std::erase_if(last_, [&](const auto& entry) { return Elapsed(entry.second, now) >= period_; });
}

}  // namespace velto
