#include "peers/CRttSampleSet.h"

#include <algorithm>

namespace velto {

bool RttSample::Acknowledge() {
    ackTime = platform::Now();
    const bool inOrder = ackTime >= sendTime;
    rtt = inOrder ? static_cast<std::uint16_t>(Elapsed(sendTime, ackTime).count()) : 0;
    return inOrder;
}

int CRttSampleSet::RttSum() const {
    int sum = 0;
    for (const auto& [id, sample] : samples) sum += sample.rtt;
    return sum;
}

void CRttSampleSet::Reduce() {
    // A path that answers within the millisecond must not pass for one that was never measured.
    averageRtt = samples.empty() ? 0 : std::max(RttSum() / static_cast<int>(samples.size()), 1);
    samples.clear();
}

}  // namespace velto
