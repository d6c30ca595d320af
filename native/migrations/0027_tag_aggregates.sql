-- Aggregates of the tag index over live chunks, kept exact by triggers, so
-- that the vault search and the tag views read a few rows per tag instead of
-- every tag row of the library. All of it is derived from prompt_chunks and
-- chunk_tags, local to the device, and never synced.

-- Which images carry which tag key, and on how many of their live chunks.
-- Kept in image order, so that the tags of a set of images (a persona's, or
-- those that carry a given tag) are read image by image; the index gives the
-- images of a tag.
CREATE TABLE image_tags (
  tag_key TEXT NOT NULL,
  source_image_id TEXT NOT NULL,
  chunks INTEGER NOT NULL,
  PRIMARY KEY (source_image_id, tag_key)
) WITHOUT ROWID;

-- Per tag key over its live tag rows: the number of chunks and of images; the
-- oldest chunk (by created_at, then rowid) with its spelling and category;
-- the newest created_at and how many rows have it; the greatest chunk rowid;
-- the smallest spelling and how many rows have it. The row counts let a
-- removal tell whether the extreme is still held without looking further.
CREATE TABLE tag_stats (
  tag_key TEXT PRIMARY KEY,
  chunks INTEGER NOT NULL,
  images INTEGER NOT NULL,
  first_at DATETIME,
  first_rowid INTEGER NOT NULL,
  first_tag_en TEXT NOT NULL,
  first_category TEXT NOT NULL,
  last_at DATETIME,
  last_at_rows INTEGER NOT NULL,
  last_rowid INTEGER NOT NULL,
  min_tag_en TEXT NOT NULL,
  min_tag_en_rows INTEGER NOT NULL
) WITHOUT ROWID;

-- Live chunks carrying a tag key, per chunk category.
CREATE TABLE category_tag_counts (
  category TEXT NOT NULL,
  tag_key TEXT NOT NULL,
  chunks INTEGER NOT NULL,
  PRIMARY KEY (category, tag_key)
) WITHOUT ROWID;

-- The images that are not live, few in any library: a count of the images
-- that carry some tags takes them off the images the tag index lists.
CREATE INDEX idx_source_images_not_live ON source_images (id) WHERE is_deleted IS NOT 0;

-- Image names with their ids: a search for a piece of a name reads this
-- narrow index rather than every image row.
CREATE INDEX idx_source_images_original_name ON source_images (original_name, id);

-- Live chunks in creation order: where the extremes of a common tag are
-- found again after the chunk holding one goes.
CREATE INDEX idx_prompt_chunks_live_created_at ON prompt_chunks (created_at) WHERE is_deleted = 0;

-- Every change of a live tag row goes through this view: one row with delta
-- +1 (a tag row became live) or -1 (it stopped being live), with the values
-- of its chunk as they were. It stores nothing.
CREATE VIEW tag_index_changes (delta, tag_key, tag_en, source_image_id, category, created_at, chunk_rowid) AS
  SELECT 0, '', '', '', '', NULL, 0 WHERE 0;

CREATE TRIGGER trg_tag_index_add INSTEAD OF INSERT ON tag_index_changes WHEN NEW.delta > 0
BEGIN
  INSERT INTO tag_stats (tag_key, chunks, images, first_at, first_rowid, first_tag_en, first_category,
                         last_at, last_at_rows, last_rowid, min_tag_en, min_tag_en_rows)
  VALUES (NEW.tag_key, 1, 1, NEW.created_at, NEW.chunk_rowid, NEW.tag_en, NEW.category,
          NEW.created_at, 1, NEW.chunk_rowid, NEW.tag_en, 1)
  ON CONFLICT (tag_key) DO UPDATE SET
    chunks = chunks + 1,
    images = images + (NOT EXISTS (SELECT 1 FROM image_tags it WHERE it.tag_key = excluded.tag_key
                                     AND it.source_image_id = NEW.source_image_id)),
    first_at = CASE WHEN (CASE WHEN excluded.first_at IS first_at THEN excluded.first_rowid < first_rowid
                               WHEN excluded.first_at IS NULL THEN 1 WHEN first_at IS NULL THEN 0
                               ELSE excluded.first_at < first_at END)
                    THEN excluded.first_at ELSE first_at END,
    first_rowid = CASE WHEN (CASE WHEN excluded.first_at IS first_at THEN excluded.first_rowid < first_rowid
                                  WHEN excluded.first_at IS NULL THEN 1 WHEN first_at IS NULL THEN 0
                                  ELSE excluded.first_at < first_at END)
                       THEN excluded.first_rowid ELSE first_rowid END,
    first_tag_en = CASE WHEN (CASE WHEN excluded.first_at IS first_at THEN excluded.first_rowid < first_rowid
                                   WHEN excluded.first_at IS NULL THEN 1 WHEN first_at IS NULL THEN 0
                                   ELSE excluded.first_at < first_at END)
                        THEN excluded.first_tag_en ELSE first_tag_en END,
    first_category = CASE WHEN (CASE WHEN excluded.first_at IS first_at THEN excluded.first_rowid < first_rowid
                                     WHEN excluded.first_at IS NULL THEN 1 WHEN first_at IS NULL THEN 0
                                     ELSE excluded.first_at < first_at END)
                          THEN excluded.first_category ELSE first_category END,
    last_at_rows = CASE WHEN excluded.last_at IS NOT NULL AND (last_at IS NULL OR excluded.last_at > last_at) THEN 1
                        WHEN excluded.last_at IS last_at THEN last_at_rows + 1
                        ELSE last_at_rows END,
    last_at = CASE WHEN excluded.last_at IS NOT NULL AND (last_at IS NULL OR excluded.last_at > last_at)
                   THEN excluded.last_at ELSE last_at END,
    last_rowid = MAX(last_rowid, excluded.last_rowid),
    min_tag_en_rows = CASE WHEN excluded.min_tag_en < min_tag_en THEN 1
                           WHEN excluded.min_tag_en = min_tag_en THEN min_tag_en_rows + 1
                           ELSE min_tag_en_rows END,
    min_tag_en = MIN(min_tag_en, excluded.min_tag_en);
  INSERT INTO image_tags (tag_key, source_image_id, chunks) VALUES (NEW.tag_key, NEW.source_image_id, 1)
  ON CONFLICT (tag_key, source_image_id) DO UPDATE SET chunks = chunks + 1;
  INSERT INTO category_tag_counts (category, tag_key, chunks) VALUES (NEW.category, NEW.tag_key, 1)
  ON CONFLICT (category, tag_key) DO UPDATE SET chunks = chunks + 1;
END;

-- A removal looks for a new extreme only when the removed row held it. A tag
-- on many chunks finds it by walking the live chunks from that end (about as
-- many steps as there are chunks per chunk of the tag); a rarer tag by
-- reading its own rows, each of which costs about two steps. The cheaper way
-- is chosen from the tag's count against the number of chunks (the largest
-- rowid stands in for it), so neither way grows past the square root of the
-- library's size.
CREATE TRIGGER trg_tag_index_remove INSTEAD OF INSERT ON tag_index_changes WHEN NEW.delta < 0
BEGIN
  UPDATE image_tags SET chunks = chunks - 1
   WHERE tag_key = NEW.tag_key AND source_image_id = NEW.source_image_id;
  DELETE FROM image_tags WHERE tag_key = NEW.tag_key AND source_image_id = NEW.source_image_id AND chunks <= 0;
  UPDATE category_tag_counts SET chunks = chunks - 1 WHERE category = NEW.category AND tag_key = NEW.tag_key;
  DELETE FROM category_tag_counts WHERE category = NEW.category AND tag_key = NEW.tag_key AND chunks <= 0;
  UPDATE tag_stats SET
    chunks = chunks - 1,
    images = images - (NOT EXISTS (SELECT 1 FROM image_tags it WHERE it.tag_key = NEW.tag_key
                                     AND it.source_image_id = NEW.source_image_id)),
    last_at_rows = last_at_rows - (NEW.created_at IS last_at),
    min_tag_en_rows = min_tag_en_rows - (NEW.tag_en = min_tag_en)
   WHERE tag_key = NEW.tag_key;
  DELETE FROM tag_stats WHERE tag_key = NEW.tag_key AND chunks <= 0;

  UPDATE tag_stats SET (first_at, first_rowid, first_tag_en, first_category) = (
      SELECT pc.created_at, pc.rowid, ct.tag_en, pc.category
        FROM prompt_chunks pc INDEXED BY idx_prompt_chunks_live_created_at
        CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id AND ct.tag_key = NEW.tag_key
       WHERE pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid
       ORDER BY pc.created_at ASC, pc.rowid ASC LIMIT 1)
   WHERE tag_key = NEW.tag_key AND first_rowid = NEW.chunk_rowid AND chunks * chunks * 2 > (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks);
  UPDATE tag_stats SET (first_at, first_rowid, first_tag_en, first_category) = (
      SELECT pc.created_at, pc.rowid, ct.tag_en, pc.category
        FROM chunk_tags ct CROSS JOIN prompt_chunks pc ON pc.id = ct.chunk_id
       WHERE ct.tag_key = NEW.tag_key AND pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid
       ORDER BY pc.created_at ASC, pc.rowid ASC LIMIT 1)
   WHERE tag_key = NEW.tag_key AND first_rowid = NEW.chunk_rowid AND chunks * chunks * 2 <= (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks);

  UPDATE tag_stats SET last_at = (
      SELECT pc.created_at
        FROM prompt_chunks pc INDEXED BY idx_prompt_chunks_live_created_at
        CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id AND ct.tag_key = NEW.tag_key
       WHERE pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid
       ORDER BY pc.created_at DESC LIMIT 1)
   WHERE tag_key = NEW.tag_key AND last_at_rows = 0 AND chunks * chunks * 2 > (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks);
  UPDATE tag_stats SET last_at = (
      SELECT MAX(pc.created_at)
        FROM chunk_tags ct CROSS JOIN prompt_chunks pc ON pc.id = ct.chunk_id
       WHERE ct.tag_key = NEW.tag_key AND pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid)
   WHERE tag_key = NEW.tag_key AND last_at_rows = 0 AND chunks * chunks * 2 <= (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks);
  UPDATE tag_stats SET last_at_rows = (
      SELECT COUNT(*)
        FROM prompt_chunks pc INDEXED BY idx_prompt_chunks_live_created_at
        CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id AND ct.tag_key = NEW.tag_key
       WHERE pc.is_deleted = 0 AND pc.created_at IS tag_stats.last_at AND pc.rowid <> NEW.chunk_rowid)
   WHERE tag_key = NEW.tag_key AND last_at_rows = 0;

  UPDATE tag_stats SET last_rowid = (
      SELECT pc.rowid
        FROM prompt_chunks pc NOT INDEXED
        CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id AND ct.tag_key = NEW.tag_key
       WHERE pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid
       ORDER BY pc.rowid DESC LIMIT 1)
   WHERE tag_key = NEW.tag_key AND last_rowid = NEW.chunk_rowid AND chunks * chunks * 2 > (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks);
  UPDATE tag_stats SET last_rowid = (
      SELECT MAX(pc.rowid)
        FROM chunk_tags ct CROSS JOIN prompt_chunks pc ON pc.id = ct.chunk_id
       WHERE ct.tag_key = NEW.tag_key AND pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid)
   WHERE tag_key = NEW.tag_key AND last_rowid = NEW.chunk_rowid AND chunks * chunks * 2 <= (SELECT COALESCE(MAX(rowid), 0) FROM prompt_chunks);

  UPDATE tag_stats SET min_tag_en = (
      SELECT MIN(ct.tag_en)
        FROM chunk_tags ct CROSS JOIN prompt_chunks pc ON pc.id = ct.chunk_id
       WHERE ct.tag_key = NEW.tag_key AND pc.is_deleted = 0 AND pc.rowid <> NEW.chunk_rowid)
   WHERE tag_key = NEW.tag_key AND min_tag_en_rows = 0;
  UPDATE tag_stats SET min_tag_en_rows = (
      SELECT COUNT(*)
        FROM chunk_tags ct CROSS JOIN prompt_chunks pc ON pc.id = ct.chunk_id
       WHERE ct.tag_key = NEW.tag_key AND ct.tag_en = tag_stats.min_tag_en AND pc.is_deleted = 0
         AND pc.rowid <> NEW.chunk_rowid)
   WHERE tag_key = NEW.tag_key AND min_tag_en_rows = 0;
END;

-- The sources of changes. A tag row counts while its chunk is live.
CREATE TRIGGER trg_chunk_tags_aggregate_insert AFTER INSERT ON chunk_tags
BEGIN
  INSERT INTO tag_index_changes
  SELECT 1, NEW.tag_key, NEW.tag_en, pc.source_image_id, pc.category, pc.created_at, pc.rowid
    FROM prompt_chunks pc WHERE pc.id = NEW.chunk_id AND pc.is_deleted = 0;
END;

CREATE TRIGGER trg_chunk_tags_aggregate_delete AFTER DELETE ON chunk_tags
BEGIN
  INSERT INTO tag_index_changes
  SELECT -1, OLD.tag_key, OLD.tag_en, pc.source_image_id, pc.category, pc.created_at, pc.rowid
    FROM prompt_chunks pc WHERE pc.id = OLD.chunk_id AND pc.is_deleted = 0;
END;

CREATE TRIGGER trg_chunk_tags_aggregate_update AFTER UPDATE ON chunk_tags
BEGIN
  INSERT INTO tag_index_changes
  SELECT -1, OLD.tag_key, OLD.tag_en, pc.source_image_id, pc.category, pc.created_at, pc.rowid
    FROM prompt_chunks pc WHERE pc.id = OLD.chunk_id AND pc.is_deleted = 0;
  INSERT INTO tag_index_changes
  SELECT 1, NEW.tag_key, NEW.tag_en, pc.source_image_id, pc.category, pc.created_at, pc.rowid
    FROM prompt_chunks pc WHERE pc.id = NEW.chunk_id AND pc.is_deleted = 0;
END;

-- A chunk tombstoned, restored, moved to another image, or given another
-- category or time: its rows leave with the old values and come back with
-- the new ones.
CREATE TRIGGER trg_prompt_chunks_aggregate_update
AFTER UPDATE OF id, source_image_id, category, created_at, is_deleted ON prompt_chunks
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0)
  OR (NEW.is_deleted = 0 AND (OLD.id IS NOT NEW.id OR OLD.source_image_id IS NOT NEW.source_image_id
      OR OLD.category IS NOT NEW.category OR OLD.created_at IS NOT NEW.created_at))
BEGIN
  INSERT INTO tag_index_changes
  SELECT -1, ct.tag_key, ct.tag_en, OLD.source_image_id, OLD.category, OLD.created_at, OLD.rowid
    FROM chunk_tags ct WHERE ct.chunk_id = OLD.id AND OLD.is_deleted = 0;
  INSERT INTO tag_index_changes
  SELECT 1, ct.tag_key, ct.tag_en, NEW.source_image_id, NEW.category, NEW.created_at, NEW.rowid
    FROM chunk_tags ct WHERE ct.chunk_id = NEW.id AND NEW.is_deleted = 0;
END;

-- Tag rows already waiting for a chunk id (left behind without foreign-key
-- enforcement) count once the chunk exists.
CREATE TRIGGER trg_prompt_chunks_aggregate_insert AFTER INSERT ON prompt_chunks WHEN NEW.is_deleted = 0
BEGIN
  INSERT INTO tag_index_changes
  SELECT 1, ct.tag_key, ct.tag_en, NEW.source_image_id, NEW.category, NEW.created_at, NEW.rowid
    FROM chunk_tags ct WHERE ct.chunk_id = NEW.id;
END;

-- Before the row goes, while its tag rows still name it; the cascade that
-- then deletes them finds no live chunk and changes nothing more.
CREATE TRIGGER trg_prompt_chunks_aggregate_delete BEFORE DELETE ON prompt_chunks WHEN OLD.is_deleted = 0
BEGIN
  INSERT INTO tag_index_changes
  SELECT -1, ct.tag_key, ct.tag_en, OLD.source_image_id, OLD.category, OLD.created_at, OLD.rowid
    FROM chunk_tags ct WHERE ct.chunk_id = OLD.id;
END;

-- The rows already present, in one pass over the live chunks image by
-- image (a function of the program: grouping them in SQL would sort every tag
-- row more than once); the index by tag is built once they are in.
SELECT corvana_fill_tag_aggregates();
CREATE INDEX idx_image_tags_tag_key ON image_tags (tag_key, source_image_id);
