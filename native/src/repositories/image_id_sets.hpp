#pragma once
// Sets of images by rowid, as the searches meet them: the sets the
// database keeps as words of bits (a tag's images, a persona's, the Inbox, a
// subject type's) and the images of a text.
#include <cstdint>
#include <string>
#include <vector>

#include "db/db_connection.hpp"

namespace corvana {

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

// The sets the database keeps as words of bits (the *_image_words tables
// the triggers keep), read one row per 64 images at the most.
// The rows of a statement that gives a word's number and its bits.
Result<ImageBits> read_image_words(db::Statement& st);
// The images carrying a tag (by its id) on some live chunk.
Result<ImageBits> kept_tag_images(db::DbConnection& conn, std::int64_t tag_id);
// The images a persona's live links reach, live or not.
Result<ImageBits> kept_persona_images(db::DbConnection& conn, const std::string& persona_id);

}  // namespace corvana
