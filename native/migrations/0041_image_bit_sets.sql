-- The images of each tag, of each persona, of the Inbox and of each subject
-- type kept as bit sets of image rowids, one 64-bit word a row: word w of a
-- set holds rowids 64w to 64w + 63, rowid r as bit (r & 63) (bit 63 reads as
-- a negative number). A search reads the words of the sets its filter names
-- (at most one row per 64 images, whatever share of the library a set holds)
-- and meets them in memory, where reading the sets' own rows grows with
-- their images. A word whose bits all go is deleted, so an empty set has no
-- rows. Derived, kept by the triggers below from image_tags, persona_images,
-- inbox_images and source_images; local to the device, never synced. The
-- upserts keep their DO UPDATE under an outer statement's conflict policy
-- (how sync merges a row), which only overrides OR clauses.

-- The images carrying each tag (by its tag_ids.id).
CREATE TABLE tag_image_words (
  tag_id INTEGER NOT NULL,
  word INTEGER NOT NULL,
  bits INTEGER NOT NULL,
  PRIMARY KEY (tag_id, word)
) WITHOUT ROWID;

-- Each persona's images, as persona_images lists them.
CREATE TABLE persona_image_words (
  persona_id TEXT NOT NULL,
  word INTEGER NOT NULL,
  bits INTEGER NOT NULL,
  PRIMARY KEY (persona_id, word)
) WITHOUT ROWID;

-- The Inbox, as inbox_images lists it.
CREATE TABLE inbox_image_words (
  word INTEGER PRIMARY KEY,
  bits INTEGER NOT NULL
);

-- The live images of each subject type; those without one under x'' (a
-- blob, which no type is).
CREATE TABLE subject_type_image_words (
  subject_type TEXT NOT NULL,
  word INTEGER NOT NULL,
  bits INTEGER NOT NULL,
  PRIMARY KEY (subject_type, word)
) WITHOUT ROWID;

-- Each source read in the order of the words (by set, then rowid), so the
-- words are made one after another without a sort and go in at the end of
-- their table.
INSERT INTO tag_image_words (tag_id, word, bits)
SELECT tag_id, image_rowid >> 6, 1 << (image_rowid & 63) FROM image_tags INDEXED BY idx_image_tags_tag_id WHERE true
ON CONFLICT (tag_id, word) DO UPDATE SET bits = bits | excluded.bits;

INSERT INTO persona_image_words (persona_id, word, bits)
SELECT persona_id, image_rowid >> 6, 1 << (image_rowid & 63) FROM persona_images WHERE true
ON CONFLICT (persona_id, word) DO UPDATE SET bits = bits | excluded.bits;

INSERT INTO inbox_image_words (word, bits)
SELECT image_rowid >> 6, 1 << (image_rowid & 63) FROM inbox_images WHERE true
ON CONFLICT (word) DO UPDATE SET bits = bits | excluded.bits;

INSERT INTO subject_type_image_words (subject_type, word, bits)
SELECT COALESCE(subject_type, x''), rowid >> 6, 1 << (rowid & 63)
  FROM source_images INDEXED BY idx_source_images_live_subject_type WHERE is_deleted = 0
ON CONFLICT (subject_type, word) DO UPDATE SET bits = bits | excluded.bits;

-- A tag on an image more (a pair of image_tags made) or less (its row gone).
-- Nothing changes a pair's image or tag in place; should anything, the pair
-- leaves with the old values and comes with the new.
CREATE TRIGGER trg_tag_image_words_insert AFTER INSERT ON image_tags
BEGIN
  INSERT INTO tag_image_words (tag_id, word, bits) VALUES (NEW.tag_id, NEW.image_rowid >> 6, 1 << (NEW.image_rowid & 63))
  ON CONFLICT (tag_id, word) DO UPDATE SET bits = bits | excluded.bits;
END;

CREATE TRIGGER trg_tag_image_words_delete AFTER DELETE ON image_tags
BEGIN
  UPDATE tag_image_words SET bits = bits & ~(1 << (OLD.image_rowid & 63))
   WHERE tag_id = OLD.tag_id AND word = OLD.image_rowid >> 6;
  DELETE FROM tag_image_words WHERE tag_id = OLD.tag_id AND word = OLD.image_rowid >> 6 AND bits = 0;
END;

CREATE TRIGGER trg_tag_image_words_update AFTER UPDATE OF image_rowid, tag_id ON image_tags
WHEN OLD.image_rowid IS NOT NEW.image_rowid OR OLD.tag_id IS NOT NEW.tag_id
BEGIN
  UPDATE tag_image_words SET bits = bits & ~(1 << (OLD.image_rowid & 63))
   WHERE tag_id = OLD.tag_id AND word = OLD.image_rowid >> 6;
  DELETE FROM tag_image_words WHERE tag_id = OLD.tag_id AND word = OLD.image_rowid >> 6 AND bits = 0;
  INSERT INTO tag_image_words (tag_id, word, bits) VALUES (NEW.tag_id, NEW.image_rowid >> 6, 1 << (NEW.image_rowid & 63))
  ON CONFLICT (tag_id, word) DO UPDATE SET bits = bits | excluded.bits;
END;

-- A persona's images and the Inbox follow the lists the triggers of 0037 and
-- 0038 keep, which only ever gain or lose whole rows.
CREATE TRIGGER trg_persona_image_words_insert AFTER INSERT ON persona_images
BEGIN
  INSERT INTO persona_image_words (persona_id, word, bits)
  VALUES (NEW.persona_id, NEW.image_rowid >> 6, 1 << (NEW.image_rowid & 63))
  ON CONFLICT (persona_id, word) DO UPDATE SET bits = bits | excluded.bits;
END;

CREATE TRIGGER trg_persona_image_words_delete AFTER DELETE ON persona_images
BEGIN
  UPDATE persona_image_words SET bits = bits & ~(1 << (OLD.image_rowid & 63))
   WHERE persona_id = OLD.persona_id AND word = OLD.image_rowid >> 6;
  DELETE FROM persona_image_words WHERE persona_id = OLD.persona_id AND word = OLD.image_rowid >> 6 AND bits = 0;
END;

CREATE TRIGGER trg_inbox_image_words_insert AFTER INSERT ON inbox_images
BEGIN
  INSERT INTO inbox_image_words (word, bits) VALUES (NEW.image_rowid >> 6, 1 << (NEW.image_rowid & 63))
  ON CONFLICT (word) DO UPDATE SET bits = bits | excluded.bits;
END;

CREATE TRIGGER trg_inbox_image_words_delete AFTER DELETE ON inbox_images
BEGIN
  UPDATE inbox_image_words SET bits = bits & ~(1 << (OLD.image_rowid & 63)) WHERE word = OLD.image_rowid >> 6;
  DELETE FROM inbox_image_words WHERE word = OLD.image_rowid >> 6 AND bits = 0;
END;

-- A live image is in the set of its type: it comes with a live row, leaves
-- with it, and moves when its type changes or it is tombstoned or brought
-- back (by an upsert's update too).
CREATE TRIGGER trg_subject_type_image_words_insert AFTER INSERT ON source_images
WHEN NEW.is_deleted = 0
BEGIN
  INSERT INTO subject_type_image_words (subject_type, word, bits)
  VALUES (COALESCE(NEW.subject_type, x''), NEW.rowid >> 6, 1 << (NEW.rowid & 63))
  ON CONFLICT (subject_type, word) DO UPDATE SET bits = bits | excluded.bits;
END;

CREATE TRIGGER trg_subject_type_image_words_delete AFTER DELETE ON source_images
WHEN OLD.is_deleted = 0
BEGIN
  UPDATE subject_type_image_words SET bits = bits & ~(1 << (OLD.rowid & 63))
   WHERE subject_type = COALESCE(OLD.subject_type, x'') AND word = OLD.rowid >> 6;
  DELETE FROM subject_type_image_words
   WHERE subject_type = COALESCE(OLD.subject_type, x'') AND word = OLD.rowid >> 6 AND bits = 0;
END;

CREATE TRIGGER trg_subject_type_image_words_update AFTER UPDATE OF subject_type, is_deleted ON source_images
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0)
  OR (NEW.is_deleted = 0 AND OLD.subject_type IS NOT NEW.subject_type)
BEGIN
  UPDATE subject_type_image_words SET bits = bits & ~(1 << (OLD.rowid & 63))
   WHERE OLD.is_deleted = 0 AND subject_type = COALESCE(OLD.subject_type, x'') AND word = OLD.rowid >> 6;
  DELETE FROM subject_type_image_words
   WHERE subject_type = COALESCE(OLD.subject_type, x'') AND word = OLD.rowid >> 6 AND bits = 0;
  INSERT INTO subject_type_image_words (subject_type, word, bits)
  SELECT COALESCE(NEW.subject_type, x''), NEW.rowid >> 6, 1 << (NEW.rowid & 63) WHERE NEW.is_deleted = 0
  ON CONFLICT (subject_type, word) DO UPDATE SET bits = bits | excluded.bits;
END;
