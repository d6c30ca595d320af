#include "repositories/image_id_sets.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace corvana {

namespace {

// How many rows a source steps through towards a sought id before it starts a
// new descent of its index instead: a step costs a small part of a descent.
constexpr int kStepsBeforeDescent = 16;

}  // namespace

Result<std::unique_ptr<RowIdSource>> RowIdSource::open(db::DbConnection& conn, std::string_view sql,
                                                       std::string seek_sql, std::vector<std::string> params,
                                                       std::uint64_t size_hint) {
  auto scan = CORVANA_TRY(conn.prepare(sql));
  for (std::size_t i = 0; i < params.size(); ++i) scan.bind(static_cast<int>(i + 1), params[i]);
  std::unique_ptr<RowIdSource> source(
      new RowIdSource(conn, std::move(scan), std::move(seek_sql), std::move(params), size_hint));
  CORVANA_TRY_VOID(source->read(source->scan_));
  return source;
}

Result<void> RowIdSource::read(db::Statement& st) {
  active_ = &st;
  if (!CORVANA_TRY(st.step())) {
    done_ = true;
    current_ = 0;
    return {};
  }
  current_ = CORVANA_TRY(st.get_int64(0));
  return {};
}

Result<void> RowIdSource::next() {
  if (done_) return {};
  return read(*active_);
}

Result<void> RowIdSource::seek(std::int64_t target) {
  for (int i = 0; i < kStepsBeforeDescent; ++i) {
    if (done_ || current_ >= target) return {};
    CORVANA_TRY_VOID(read(*active_));
  }
  if (done_ || current_ >= target) return {};
  if (!seeker_) seeker_.emplace(CORVANA_TRY(conn_->prepare(seek_sql_)));
  seeker_->reset();
  int i = 0;
  for (const auto& p : params_) seeker_->bind(++i, p);
  seeker_->bind(++i, target);
  return read(*seeker_);
}

Result<void> ListIdSource::next() {
  if (at_ < ids_->size()) ++at_;
  return {};
}

Result<void> ListIdSource::seek(std::int64_t target) {
  const auto from = ids_->begin() + static_cast<std::ptrdiff_t>(at_);
  if (from == ids_->end() || *from >= target) return {};
  at_ = static_cast<std::size_t>(std::lower_bound(from, ids_->end(), target) - ids_->begin());
  return {};
}

UnionIdSource::UnionIdSource(std::vector<std::unique_ptr<IdSource>> parts) : parts_(std::move(parts)) {
  find_lowest();
}

void UnionIdSource::find_lowest() {
  lowest_ = nullptr;
  for (const auto& p : parts_)
    if (!p->done() && (!lowest_ || p->current() < lowest_->current())) lowest_ = p.get();
}

Result<void> UnionIdSource::next() {
  if (!lowest_) return {};
  const std::int64_t at = lowest_->current();
  for (const auto& p : parts_)
    if (!p->done() && p->current() == at) CORVANA_TRY_VOID(p->next());
  find_lowest();
  return {};
}

Result<void> UnionIdSource::seek(std::int64_t target) {
  if (!lowest_ || lowest_->current() >= target) return {};
  for (const auto& p : parts_) CORVANA_TRY_VOID(p->seek(target));
  find_lowest();
  return {};
}

std::uint64_t UnionIdSource::size_hint() const {
  std::uint64_t n = 0;
  for (const auto& p : parts_) n += p->size_hint();
  return n;
}

Result<void> for_each_shared_id(const std::vector<IdSource*>& sources,
                                const std::function<void(std::int64_t)>& each) {
  if (sources.empty()) return {};
  std::vector<IdSource*> order(sources);
  std::stable_sort(order.begin(), order.end(),
                   [](const IdSource* a, const IdSource* b) { return a->size_hint() < b->size_hint(); });
  IdSource& lead = *order.front();
  std::int64_t target = 0;
  while (!lead.done()) {
    target = lead.current();
    bool all = true;
    for (std::size_t i = 1; i < order.size(); ++i) {
      IdSource& s = *order[i];
      CORVANA_TRY_VOID(s.seek(target));
      if (s.done()) return {};
      if (s.current() != target) {
        // Nothing before that source's id can be shared: the lead skips to it.
        all = false;
        target = s.current();
        break;
      }
    }
    if (all) {
      each(target);
      CORVANA_TRY_VOID(lead.next());
    } else {
      CORVANA_TRY_VOID(lead.seek(target));
    }
  }
  return {};
}

void ImageBits::set(std::int64_t rowid) {
  if (rowid < 0) return;
  add_word(rowid >> 6, std::uint64_t{1} << (rowid & 63));
}

void ImageBits::reset(std::int64_t rowid) {
  if (rowid < 0) return;
  const auto w = static_cast<std::uint64_t>(rowid) >> 6;
  if (w >= words_.size()) return;
  words_[w] &= ~(std::uint64_t{1} << (rowid & 63));
  trim();
}

void ImageBits::add_word(std::int64_t word, std::uint64_t bits) {
  if (word < 0 || bits == 0) return;
  const auto w = static_cast<std::size_t>(word);
  if (w >= words_.size()) words_.resize(w + 1, 0);
  words_[w] |= bits;
}

ImageBits& ImageBits::operator&=(const ImageBits& other) {
  if (words_.size() > other.words_.size()) words_.resize(other.words_.size());
  for (std::size_t i = 0; i < words_.size(); ++i) words_[i] &= other.words_[i];
  trim();
  return *this;
}

ImageBits& ImageBits::operator|=(const ImageBits& other) {
  if (words_.size() < other.words_.size()) words_.resize(other.words_.size(), 0);
  for (std::size_t i = 0; i < other.words_.size(); ++i) words_[i] |= other.words_[i];
  return *this;
}

ImageBits& ImageBits::remove(const ImageBits& other) {
  const std::size_t n = std::min(words_.size(), other.words_.size());
  for (std::size_t i = 0; i < n; ++i) words_[i] &= ~other.words_[i];
  trim();
  return *this;
}

std::uint64_t ImageBits::count() const {
  std::uint64_t n = 0;
  for (const auto w : words_) n += static_cast<std::uint64_t>(std::popcount(w));
  return n;
}

bool ImageBits::empty() const { return words_.empty(); }

std::vector<std::int64_t> ImageBits::rowids() const {
  std::vector<std::int64_t> out;
  out.reserve(count());
  for (std::size_t i = 0; i < words_.size(); ++i) {
    for (std::uint64_t w = words_[i]; w != 0; w &= w - 1)
      out.push_back(static_cast<std::int64_t>(i * 64 + static_cast<std::size_t>(std::countr_zero(w))));
  }
  return out;
}

ImageBits ImageBits::of(const std::vector<std::int64_t>& rowids) {
  ImageBits bits;
  for (const auto r : rowids) bits.set(r);
  return bits;
}

ImageBits ImageBits::of_words(std::vector<std::uint64_t> words) {
  ImageBits bits;
  bits.words_ = std::move(words);
  bits.trim();
  return bits;
}

// The last word is never zero, so an empty set has no words.
void ImageBits::trim() {
  while (!words_.empty() && words_.back() == 0) words_.pop_back();
}

}  // namespace corvana
