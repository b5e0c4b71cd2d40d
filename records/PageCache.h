#pragma once

#include <QString>

#include <functional>
#include <list>
#include <vector>

/// The rows of a result that lives in the database, fetched a page at a time as they are asked
/// for and kept for a few pages only: a grid over millions of rows holds what it shows and what
/// was shown just before. `Row` is default-constructible; a row that cannot be fetched reads as
/// the default one and the failure is kept in error().
template <class Row> class PageCache {
public:
    static constexpr int kPageRows = 256;
    static constexpr int kPages = 16;

    /// Fetches up to `count` rows from position `first` on, in the result's order; false with
    /// the engine's text.
    using Fetch = std::function<bool(int first, int count, std::vector<Row>& out, QString* error)>;

    void reset(int size, Fetch fetch) {
        m_pages.clear();
        m_size = size;
        m_fetch = std::move(fetch);
        m_error.clear();
        m_fetches = 0;
    }
    int size() const { return m_size; }
    /// The first failure since reset(); empty while every page came.
    const QString& error() const { return m_error; }
    /// Pages fetched since reset(): how a test sees that the rows were not all read at once.
    int fetches() const { return m_fetches; }

    /// Row `i` (0 <= i < size()). The reference holds until kPages - 1 other pages were fetched.
    const Row& at(int i) const {
        static const Row none{};
        if (i < 0 || i >= m_size) return none;
        const int first = i - i % kPageRows;
        for (auto it = m_pages.begin(); it != m_pages.end(); ++it)
            if (it->first == first) {
                if (it != m_pages.begin()) m_pages.splice(m_pages.begin(), m_pages, it); // most recent first
                return rowOf(m_pages.front(), i);
            }
        if (int(m_pages.size()) >= kPages) m_pages.pop_back();
        Page page{first, {}};
        QString error;
        ++m_fetches;
        if (!m_fetch || !m_fetch(first, std::min(kPageRows, m_size - first), page.rows, &error)) {
            if (m_error.isEmpty()) m_error = error.isEmpty() ? QStringLiteral("no result") : error;
            page.rows.clear();
        }
        m_pages.push_front(std::move(page));
        return rowOf(m_pages.front(), i);
    }

private:
    struct Page {
        int first;
        std::vector<Row> rows;
    };
    static const Row& rowOf(const Page& p, int i) {
        static const Row none{};
        const size_t k = size_t(i - p.first);
        return k < p.rows.size() ? p.rows[k] : none;
    }

    mutable std::list<Page> m_pages;
    mutable QString m_error;
    mutable int m_fetches = 0;
    int m_size = 0;
    Fetch m_fetch;
};
