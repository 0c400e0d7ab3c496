// The kill race of the cards' lock, short: processes holding or waiting for the lock are killed
// while threads of this process open the card (support/kill_race.h; bench/ runs it long).
#if !defined(_WIN32) && defined(VEXA_SIMULATOR)

#include <gtest/gtest.h>

#include "board_sim_fixture.h"
#include "support/kill_race.h"

using namespace vexa::test;

namespace {

// The holders' side: this program started again by the race.
TEST(BoardKillRaceHolder, Run) {
    if (!kill_race::RunHolderIfAsked()) GTEST_SKIP() << "runs only as a holder of BoardKillRace";
}

TEST_F(SimCardTest, BoardKillRaceEveryOpenSucceedsWhileHoldersAreKilled) {
    std::mt19937 random(21);
    const std::vector<std::string> holder = {"/proc/self/exe", "--gtest_filter=BoardKillRaceHolder.Run"};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        for (const std::string &fault : kill_race::RunRound(holder, 2, 3, random).faults) ADD_FAILURE() << fault;
    }
}

}  // namespace

#endif
