#include "peers/CRttSampleSet.h"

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
    averageRtt = samples.empty() ? 0 : RttSum() / samples.size();
    samples.clear();
}

}  // namespace velto
