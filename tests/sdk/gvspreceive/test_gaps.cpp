// What a block is missing and when it is due, against a model that knows
// each missing packet's due time: packets arriving in order with holes, late
// ones splitting the holes, and asks, in random order. Every missing packet
// is due ResendRequestDelay after its hole opened, or a resend time-out
// after it was last asked for, and comes due then, never later.
#include "gvspreceive/gaps.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <string>

using namespace tarn::gvspreceive;

namespace {

TEST(Gaps, EveryMissingPacketComesDueWhenItsGapIs)
{
    constexpr uint64_t kDelay = 1000, kTimeout = 20000;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        std::pmr::unsynchronized_pool_resource pool;
        Gaps gaps(&pool);
        std::map<uint32_t, uint64_t> due;   // missing id -> when it is due
        uint64_t now = 0;
        const std::string what = "seed " + std::to_string(seed);
        for (int step = 0; step < 300 && !gaps.Overflowed(); ++step) {
            now += random() % 400;
            const uint32_t choice = random() % 10;
            if (choice < 5) {
                // The next packet in order, perhaps after a hole.
                const uint32_t from = gaps.Known();
                const uint32_t id = from + (random() % 3 ? 0 : 1 + random() % 5);
                if (gaps.Track(id, now + kDelay))
                    for (uint32_t m = from; m < id; ++m) due[m] = now + kDelay;
                gaps.Received(id);
            } else if (choice < 8 && !due.empty()) {
                // A late one, splitting its hole.
                auto it = std::next(due.begin(), long(random() % due.size()));
                gaps.Received(it->first);
                due.erase(it);
            } else {
                // Whatever is due is asked for, in the order it falls due.
                uint64_t last = 0;
                while (Gap *g = gaps.NextDue(now)) {
                    EXPECT_GE(g->due, last) << what;
                    last = g->due;
                    for (uint32_t id = g->low; id <= g->high; ++id) {
                        EXPECT_TRUE(due.count(id) && due[id] <= now) << what << ": packet " << id << " not due";
                        due[id] = now + kTimeout;
                    }
                    gaps.Asked(*g, now + kTimeout);
                }
                for (const auto &[id, when] : due) EXPECT_GT(when, now) << what << ": packet " << id << " due, not asked";
            }
            for (const auto &[id, when] : due) ASSERT_TRUE(gaps.Missing(id)) << what << ": packet " << id;
        }
    }
}

} // namespace
