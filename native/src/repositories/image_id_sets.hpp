#pragma once
// Sets of images (by rowid) read in rowid order, and the images they all hold. The searches
// count the images that pass a filter by going through the sorted lists the
// indexes keep (a persona's live images, the images of a tag) side by side:
// no id is copied unless it passes, and a long list is skipped through by a
// new descent of its index rather than read whole.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_connection.hpp"

namespace corvana {

// One set of images, each once, read forward in rowid order.
class IdSource {
 public:
  virtual ~IdSource() = default;
  virtual bool done() const = 0;
  // The current id, while not done; valid until this source moves.
  virtual std::int64_t current() const = 0;
  virtual Result<void> next() = 0;
  // Moves forward to the first id not before `target`; stays where it is
  // when already there.
  virtual Result<void> seek(std::int64_t target) = 0;
  // At least its size, as far as known: the smallest source leads.
  virtual std::uint64_t size_hint() const = 0;
};

// The rowids a statement gives in order, one column each. `seek_sql` is the same
// statement with a lower bound as its last parameter (`>= ?N`), used to jump
// over a long stretch; `params` are the statement's own parameters.
class RowIdSource final : public IdSource {
 public:
  static Result<std::unique_ptr<RowIdSource>> open(db::DbConnection& conn, std::string_view sql,
                                                   std::string seek_sql, std::vector<std::string> params,
                                                   std::uint64_t size_hint);
  bool done() const override { return done_; }
  std::int64_t current() const override { return current_; }
  Result<void> next() override;
  Result<void> seek(std::int64_t target) override;
  std::uint64_t size_hint() const override { return size_hint_; }

 private:
  RowIdSource(db::DbConnection& conn, db::Statement scan, std::string seek_sql,
              std::vector<std::string> params, std::uint64_t size_hint)
      : conn_(&conn),
        scan_(std::move(scan)),
        seek_sql_(std::move(seek_sql)),
        params_(std::move(params)),
        size_hint_(size_hint) {}
  Result<void> read(db::Statement& st);

  db::DbConnection* conn_;
  db::Statement scan_;
  std::optional<db::Statement> seeker_;
  db::Statement* active_ = &scan_;
  std::string seek_sql_;
  std::vector<std::string> params_;
  std::uint64_t size_hint_;
  std::int64_t current_ = 0;
  bool done_ = false;
};

// The ids of a sorted list without repeats.
class ListIdSource final : public IdSource {
 public:
  explicit ListIdSource(const std::vector<std::int64_t>& ids) : ids_(&ids) {}
  bool done() const override { return at_ == ids_->size(); }
  std::int64_t current() const override { return (*ids_)[at_]; }
  Result<void> next() override;
  Result<void> seek(std::int64_t target) override;
  std::uint64_t size_hint() const override { return ids_->size(); }

 private:
  const std::vector<std::int64_t>* ids_;
  std::size_t at_ = 0;
};

// The ids any of its sources holds.
class UnionIdSource final : public IdSource {
 public:
  explicit UnionIdSource(std::vector<std::unique_ptr<IdSource>> parts);
  bool done() const override { return lowest_ == nullptr; }
  std::int64_t current() const override { return lowest_->current(); }
  Result<void> next() override;
  Result<void> seek(std::int64_t target) override;
  std::uint64_t size_hint() const override;

 private:
  void find_lowest();

  std::vector<std::unique_ptr<IdSource>> parts_;
  IdSource* lowest_ = nullptr;
};

// A set of images as one bit per rowid, from rowid 0 up. At 100,000 images
// it takes 12.5 KB, and meeting, joining, counting or testing it costs a few
// microseconds whatever share of the library it holds, where a list grows
// with its images. Word `w` holds rowids 64w to 64w + 63 (bit `rowid & 63`),
// the way the kept sets store them, one word per row.
class ImageBits {
 public:
  ImageBits() = default;

  bool test(std::int64_t rowid) const {
    if (rowid < 0) return false;
    const auto w = static_cast<std::uint64_t>(rowid) >> 6;
    return w < words_.size() && (words_[w] >> (rowid & 63) & 1u);
  }
  void set(std::int64_t rowid);
  void reset(std::int64_t rowid);
  // Joins `bits` into word `word` (rowids 64 * word and on); a negative word
  // is ignored.
  void add_word(std::int64_t word, std::uint64_t bits);

  // Keeps only the images both hold.
  ImageBits& operator&=(const ImageBits& other);
  // Adds the images of `other`.
  ImageBits& operator|=(const ImageBits& other);
  // Takes out the images of `other`.
  ImageBits& remove(const ImageBits& other);

  std::uint64_t count() const;
  bool empty() const;
  // The rowids, ascending.
  std::vector<std::int64_t> rowids() const;
  static ImageBits of(const std::vector<std::int64_t>& rowids);
  // The set whose word `w` is `words[w]`, as words() gives them back.
  static ImageBits of_words(std::vector<std::uint64_t> words);

  const std::vector<std::uint64_t>& words() const { return words_; }

 private:
  void trim();
  std::vector<std::uint64_t> words_;
};

// Calls `each` with every id all the sources hold, in order. The smallest
// source leads and the others are sought to its ids (and it to theirs, when
// they are further on). No source may be null.
Result<void> for_each_shared_id(const std::vector<IdSource*>& sources,
                                const std::function<void(std::int64_t)>& each);

}  // namespace corvana
