#pragma once

#include <algorithm>
#include <utility>
#include <vector>

/// Chosen rows of a result as ascending, disjoint spans: "every row" of ten million rows is one
/// span, not ten million numbers.
class RowSpans {
public:
    RowSpans() = default;
    /// Rows 0 to size - 1.
    static RowSpans All(int size) {
        RowSpans s;
        if (size > 0) s.add(0, size - 1);
        return s;
    }
    /// Adds rows first..last (inclusive), in any order; overlaps are merged.
    void add(int first, int last) {
        if (first > last) return;
        m_spans.emplace_back(first, last);
        m_dirty = true;
    }
    /// Takes rows first..last (inclusive) off.
    void remove(int first, int last) {
        if (first > last) return;
        tidy();
        std::vector<std::pair<int, int>> kept;
        for (const auto& s : m_spans) {
            if (s.second < first || s.first > last) {
                kept.push_back(s);
                continue;
            }
            if (s.first < first) kept.emplace_back(s.first, first - 1);
            if (s.second > last) kept.emplace_back(last + 1, s.second);
        }
        m_spans = std::move(kept);
        m_dirty = true;
    }
    bool contains(int row) const {
        tidy();
        const auto it = std::lower_bound(m_spans.begin(), m_spans.end(), row,
                                         [](const std::pair<int, int>& s, int r) { return s.second < r; });
        return it != m_spans.end() && it->first <= row;
    }
    bool empty() const { return count() == 0; }
    int count() const {
        tidy();
        return m_count.empty() ? 0 : m_count.back();
    }
    /// The k-th chosen row (0 <= k < count()), in ascending order.
    int at(int k) const {
        tidy();
        size_t lo = 0, hi = m_spans.size();
        while (lo + 1 < hi) { // the last span whose rows before it are <= k
            const size_t mid = (lo + hi) / 2;
            (before(mid) <= k ? lo : hi) = mid;
        }
        return m_spans[lo].first + (k - before(lo));
    }
    const std::vector<std::pair<int, int>>& spans() const {
        tidy();
        return m_spans;
    }

private:
    int before(size_t span) const { return span == 0 ? 0 : m_count[span - 1]; }
    void tidy() const {
        if (!m_dirty) return;
        m_dirty = false;
        std::vector<std::pair<int, int>> merged;
        std::vector<std::pair<int, int>> sorted = m_spans;
        std::sort(sorted.begin(), sorted.end());
        for (const auto& s : sorted)
            if (!merged.empty() && s.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, s.second);
            else
                merged.push_back(s);
        m_spans = std::move(merged);
        m_count.clear();
        int total = 0;
        for (const auto& s : m_spans)
            m_count.push_back(total += s.second - s.first + 1);
    }

    mutable std::vector<std::pair<int, int>> m_spans;
    mutable std::vector<int> m_count; // rows up to and including each span
    mutable bool m_dirty = false;
};
