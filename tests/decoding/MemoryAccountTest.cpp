#include "decoding/MemoryAccount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// What fits is reserved at once and given back by its holder; more than the limit is refused
// without waiting; a reservation that does not fit beside others waits until they are given back.
TEST(MemoryAccountTest, ReservesWaitsAndRefuses)
{
    CMemoryAccount account(100);
    EXPECT_EQ(E_OUTOFMEMORY, account.Reserve(101));
    EXPECT_EQ(0u, account.Reserved());

    ASSERT_EQ(S_OK, account.Reserve(60));
    std::atomic<bool> reserved{false};
    std::thread second([&] {
        CMemoryReservation waiting;
        EXPECT_EQ(S_OK, waiting.Take(account, 70));
        reserved.store(true);
    });
    ::Sleep(200);
    EXPECT_FALSE(reserved.load());
    EXPECT_EQ(60u, account.Reserved());
    account.Give(60);
    second.join();
    EXPECT_TRUE(reserved.load());
    EXPECT_EQ(0u, account.Reserved());

    {
        CMemoryReservation whole;
        EXPECT_EQ(S_OK, whole.Take(account, 100));
        EXPECT_EQ(100u, account.Reserved());
        CMemoryReservation refused;
        EXPECT_EQ(E_OUTOFMEMORY, refused.Take(account, 101));
    }
    EXPECT_EQ(0u, account.Reserved());
}
