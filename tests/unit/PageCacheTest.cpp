/*
 * Exercises PageCache<int> over a fake source in which row i holds i. reset gives the row count
 * and the fetch function, at() loads the page holding a row on first use, fetches() counts the
 * loads and error() keeps the first failure. The tests trace page boundaries, which pages stay
 * once the cache is full, and how failed or missing fetches read.
 */
#include "PageCache.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Cache = PageCache<int>;

// A result of `size` rows whose row i is i; the fetches it was asked for are kept.
struct Source {
    std::vector<std::pair<int, int>> asked;
    int failAt = -1; ///< the page starting here fails
    Cache::Fetch fetch() {
        // The lambda captures this, so the Source must outlive the cache that holds the function;
        // a failing page appends no rows.
        return [this](int first, int count, std::vector<int>& out, QString* error) {
            asked.push_back({first, count});
            if (first == failAt) {
                *error = QStringLiteral("disk I/O error");
                return false;
            }
            for (int i = first; i < first + count; ++i)
                out.push_back(i);
            return true;
        };
    }
};

TEST(PageCache, RowsComeAPageAtATimeAndOnlyOnce) {
    Source s;
    Cache c;
    c.reset(1000, s.fetch());
    EXPECT_EQ(c.size(), 1000);
    EXPECT_EQ(c.fetches(), 0) << "nothing is read before a row is asked for";
    EXPECT_EQ(c.at(0), 0);
    EXPECT_EQ(c.at(255), 255);
    EXPECT_EQ(c.at(256), 256);
    EXPECT_EQ(c.at(999), 999);
    EXPECT_EQ(c.at(3), 3);
    // With 256-row pages, row 999 falls in the page at 768, which holds 1000 - 768 = 232 rows; row
    // 3 reuses page 0, and the page at 512 is never read.
    EXPECT_EQ(s.asked, (std::vector<std::pair<int, int>>{{0, 256}, {256, 256}, {768, 232}}))
        << "the last page is as long as the rows left";
    EXPECT_EQ(c.fetches(), 3);
    EXPECT_EQ(c.at(-1), 0) << "outside the result: the default row, nothing fetched";
    EXPECT_EQ(c.at(1000), 0);
    EXPECT_EQ(c.fetches(), 3);
}

TEST(PageCache, KeepsTheRecentPagesOnly) {
    Source s;
    Cache c;
    c.reset(Cache::kPageRows * (Cache::kPages + 4), s.fetch());
    // Loads each of the kPages pages once, which fills the cache.
    for (int p = 0; p < Cache::kPages; ++p)
        c.at(p * Cache::kPageRows);
    c.at(0);                                // page 0 is the most recent again
    c.at(Cache::kPages * Cache::kPageRows); // one page more: the least recent (page 1) goes
    const int fetched = c.fetches();
    c.at(0);
    EXPECT_EQ(c.fetches(), fetched) << "a page used lately stays";
    c.at(Cache::kPageRows);
    EXPECT_EQ(c.fetches(), fetched + 1) << "the page used least lately was dropped and comes again";
    EXPECT_EQ(c.at(Cache::kPageRows + 7), Cache::kPageRows + 7);
}

TEST(PageCache, AFailedPageReadsAsDefaultRowsAndKeepsTheFirstError) {
    Source s;
    s.failAt = 256;
    Cache c;
    c.reset(600, s.fetch());
    EXPECT_EQ(c.at(10), 10);
    EXPECT_TRUE(c.error().isEmpty());
    EXPECT_EQ(c.at(300), 0);
    EXPECT_EQ(c.error(), QStringLiteral("disk I/O error"));
    // Row 599 lies in the last page, rows 512 to 599, which is fetched normally after the failure.
    EXPECT_EQ(c.at(599), 599) << "the other pages still come";
    c.reset(0, {});
    EXPECT_TRUE(c.error().isEmpty()) << "a new result starts without the old failure";
    EXPECT_EQ(c.at(0), 0);
    Cache none;
    // An empty fetch function with rows to give still reads as default rows, and it sets the error
    // to "no result".
    none.reset(5, {});
    EXPECT_EQ(none.at(2), 0);
    EXPECT_EQ(none.error(), QStringLiteral("no result"));
}

} // namespace
