#pragma once
// Prepared statements of one connection kept by their text, so that a
// statement run again (a look-up for every row shown) is neither parsed nor
// planned again. Bounded: past the capacity the least recently used goes.
#include <QHash>
#include <QString>
#include <list>
#include <utility>

namespace rid {

template <typename Statement>
class StatementCache {
public:
    explicit StatementCache(qsizetype capacity) : capacity_(capacity < 1 ? 1 : capacity) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The kept statement for the text, now the most recently used; nullptr when none.
    Statement* Find(const QString& text)
    {
        const auto it = index_.constFind(text);
        if (it == index_.constEnd())
            return nullptr;
        entries_.splice(entries_.begin(), entries_, *it);
        return &entries_.front().second;
    }

    // Keeps the statement for the text (replacing one kept before).
    Statement& Insert(const QString& text, Statement statement)
    {
        Remove(text);
        while (entries_.size() >= static_cast<std::size_t>(capacity_))
            Remove(entries_.back().first);
        entries_.emplace_front(text, std::move(statement));
        index_.insert(text, entries_.begin());
        return entries_.front().second;
    }

    void Remove(const QString& text)
    {
        const auto it = index_.constFind(text);
        if (it == index_.constEnd())
            return;
        const auto entry = *it;
        index_.erase(it);
        entries_.erase(entry);
    }

    void Clear()
    {
        index_.clear();
        entries_.clear();
    }

    qsizetype Size() const { return index_.size(); }

private:
    using Entries = std::list<std::pair<QString, Statement>>;
    qsizetype capacity_;
    Entries entries_;   // most recently used first
    QHash<QString, typename Entries::iterator> index_;
};

} // namespace rid
