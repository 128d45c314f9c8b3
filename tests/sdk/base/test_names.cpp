// A call that hands out an object it found may race that object's end on
// another thread. Every end written down while such calls are in progress
// makes a name for the ended object, or for one found through it, refused
// to the calls that began before the end, and to no other.
#include "tarn/Names.h"
#include "tarn/Uses.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <thread>

using tarn::Names;
using tarn::Uses;

namespace {

struct Row {
    const char *what;
    bool endFirst;          // the end is written down before the call begins
    std::ptrdiff_t found;   // where the call's result lies, from the ended object
    bool throughEnds;       // the result is found through the ended object
    bool refused;
};

const Row kRows[] = {
    {"the object itself ends during the call", false, 0, false, true},
    {"a base inside the ended object's bytes", false, 8, false, true},
    {"the first byte past the ended object", false, 64, false, false},
    {"the object it was found through ends", false, 4096, true, true},
    {"an end before the call began", true, 0, false, false},
    {"an end before the call, through", true, 4096, true, false},
};

} // namespace

TEST(Names, ANameTheCallWouldMakeAfterItsObjectEndedIsRefusedAndNoOther)
{
    alignas(64) static char memory[8192];
    const void *ended = memory + 1024;
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.what);
        Names::Since();   // a call on another thread keeps the ends written down
        if (row.endFirst) Names::Ended(ended, 64);
        const unsigned long long since = Names::Since();
        if (!row.endFirst) Names::Ended(ended, 64);
        const void *found = row.throughEnds ? static_cast<const void *>(memory + 5000) : memory + 1024 + row.found;
        EXPECT_EQ(Names::EndedSince(since, found, row.throughEnds ? ended : nullptr), row.refused);
        Names::Until();
        Names::Until();
    }
}

TEST(Names, EndsAreForgottenOnceNoCallThatHandsOutObjectsIsInProgress)
{
    alignas(64) static char memory[256];
    const unsigned long long first = Names::Since();
    Names::Ended(memory, 64);
    Names::Until();
    // The end outlived every call that could have found the object: a call
    // that began before it, if one were left, would not be told any more,
    // so none may be; a new object at the address is found freely.
    const unsigned long long later = Names::Since();
    EXPECT_FALSE(Names::EndedSince(first, memory, nullptr));
    EXPECT_FALSE(Names::EndedSince(later, memory, nullptr));
    Names::Until();
}

TEST(Uses, ACallOnABaseInsideAnObjectCountsAsACallOnIt)
{
    alignas(64) static char object[64];
    for (std::ptrdiff_t at : {0, 8, 63, 64}) {
        SCOPED_TRACE(at);
        std::thread caller;
        bool inUse = false;
        std::promise<void> entered, leave;
        caller = std::thread([&] {
            Uses::Enter(object + at);
            entered.set_value();
            leave.get_future().wait();
            Uses::Leave(object + at);
        });
        entered.get_future().wait();
        inUse = Uses::InUse(object, sizeof object);
        leave.set_value();
        caller.join();
        EXPECT_EQ(inUse, at < 64);
        EXPECT_FALSE(Uses::InUse(object, sizeof object));
    }
}
