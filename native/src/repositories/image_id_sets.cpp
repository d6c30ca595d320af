/*
 * Holds sets of rowids as vectors of 64-bit words, combines them a word at a time, and loads them
 * from database rows of a word number and its bits. Bits enter through add_word, which grows the
 * vector; the operations that can clear bits end in trim, so that the last word stays nonzero and
 * emptiness is a plain size check. Loaded rows are joined in by word number, so they may come in
 * any order and gaps stay zero.
 */
#include "repositories/image_id_sets.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace corvana {

void ImageBits::set(std::int64_t rowid) {
  if (rowid < 0) return;
  // Rowid 130 becomes bit 2 of word 2, as 130 >> 6 is 2 and 130 & 63 is 2.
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
  // Size follows the highest rowid, not the count: rowid 1,000,000 alone needs 15,626 words, about
  // 125 KB.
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
  // No trim here: joining clears no bit, so the longer side's last word stays nonzero.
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
    // w & (w - 1) drops the lowest set bit, so the loop runs once per image: 0b1010 gives bit 1,
    // then bit 3.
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

Result<ImageBits> read_image_words(db::Statement& st) {
  ImageBits out;
  while (CORVANA_TRY(st.step()))
    out.add_word(CORVANA_TRY(st.get_int64(0)), static_cast<std::uint64_t>(CORVANA_TRY(st.get_int64(1))));
  return out;
}

Result<ImageBits> kept_tag_images(db::DbConnection& conn, std::int64_t tag_id) {
  auto st = CORVANA_TRY(conn.cached("SELECT word, bits FROM tag_image_words WHERE tag_id = ?1"));
  st.bind(1, tag_id);
  return read_image_words(st);
}

Result<ImageBits> kept_persona_images(db::DbConnection& conn, const std::string& persona_id) {
  auto st = CORVANA_TRY(conn.cached("SELECT word, bits FROM persona_image_words WHERE persona_id = ?1"));
  st.bind(1, persona_id);
  return read_image_words(st);
}

}  // namespace corvana
