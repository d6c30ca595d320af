-- Which images carry each tag, keyed by small integers rather than by the
-- image's 36-character id and the tag's text: the table and its index by tag
-- were most of the library's size, and every search by tag, every companion
-- count and every fold of a bundle walks them. An image is its rowid in
-- source_images (no code renumbers them: nothing runs VACUUM, and no write
-- replaces an image row), a tag its id in tag_ids, which gives each tag key
-- that ever had a live row one id for good. Derived and local, like the
-- table it replaces.
CREATE TABLE tag_ids (
  id INTEGER PRIMARY KEY,
  tag_key TEXT NOT NULL UNIQUE
);
INSERT INTO tag_ids (tag_key)
SELECT tag_key FROM image_tags INDEXED BY idx_image_tags_tag_key GROUP BY tag_key ORDER BY tag_key;

DROP TRIGGER trg_tag_index_add;
DROP TRIGGER trg_tag_index_remove;
DROP TRIGGER trg_tag_index_defer;

-- The rows under their new keys go to a temporary table first: once the old
-- table is gone, the new one takes the pages it left (most of them within
-- the part of the file that is read through the memory map) rather than
-- pages added at the end. Image by image in rowid order, each image's rows in
-- key order, which is also the order of the tag ids just given: the rows go
-- in at the end of each table without being sorted first.
CREATE TEMP TABLE image_tags_by_id (image_rowid INTEGER NOT NULL, tag_id INTEGER NOT NULL, chunks INTEGER NOT NULL);
INSERT INTO temp.image_tags_by_id (image_rowid, tag_id, chunks)
SELECT si.rowid, t.id, it.chunks
  FROM source_images si NOT INDEXED CROSS JOIN image_tags it ON it.source_image_id = si.id
  CROSS JOIN tag_ids t ON t.tag_key = it.tag_key;
DROP TABLE image_tags;
CREATE TABLE image_tags (
  image_rowid INTEGER NOT NULL,
  tag_id INTEGER NOT NULL,
  chunks INTEGER NOT NULL,
  PRIMARY KEY (image_rowid, tag_id)
) WITHOUT ROWID;
INSERT INTO image_tags (image_rowid, tag_id, chunks)
SELECT image_rowid, tag_id, chunks FROM temp.image_tags_by_id ORDER BY rowid;
DROP TABLE temp.image_tags_by_id;
CREATE INDEX idx_image_tags_tag_id ON image_tags (tag_id, image_rowid);

-- The rows a bundle lists for its fold carry their image's rowid as it was
-- when they were listed.
ALTER TABLE tag_index_pending ADD COLUMN image_rowid INTEGER;

CREATE TRIGGER trg_tag_index_add INSTEAD OF INSERT ON tag_index_changes WHEN NEW.delta > 0 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO tag_ids (tag_key) VALUES (NEW.tag_key) ON CONFLICT (tag_key) DO NOTHING;
  INSERT INTO tag_stats (tag_key, chunks, images, first_at, first_rowid, first_tag_en, first_category,
                         last_at, last_at_rows, last_rowid, min_tag_en, min_tag_en_rows)
  VALUES (NEW.tag_key, 1, 1, NEW.created_at, NEW.chunk_rowid, NEW.tag_en, NEW.category,
          NEW.created_at, 1, NEW.chunk_rowid, NEW.tag_en, 1)
  ON CONFLICT (tag_key) DO UPDATE SET
    chunks = chunks + 1,
    images = images + (NOT EXISTS (SELECT 1 FROM image_tags it WHERE it.image_rowid = (SELECT rowid FROM source_images WHERE id = NEW.source_image_id)
                                     AND it.tag_id = (SELECT id FROM tag_ids WHERE tag_key = NEW.tag_key))),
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
  INSERT INTO image_tags (image_rowid, tag_id, chunks)
  SELECT si.rowid, t.id, 1 FROM source_images si CROSS JOIN tag_ids t
   WHERE si.id = NEW.source_image_id AND t.tag_key = NEW.tag_key
  ON CONFLICT (image_rowid, tag_id) DO UPDATE SET chunks = chunks + 1;
  INSERT INTO category_tag_counts (category, tag_key, chunks) VALUES (NEW.category, NEW.tag_key, 1)
  ON CONFLICT (category, tag_key) DO UPDATE SET chunks = chunks + 1;
END;

CREATE TRIGGER trg_tag_index_remove INSTEAD OF INSERT ON tag_index_changes WHEN NEW.delta < 0 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  UPDATE image_tags SET chunks = chunks - 1
   WHERE image_rowid = (SELECT rowid FROM source_images WHERE id = NEW.source_image_id) AND tag_id = (SELECT id FROM tag_ids WHERE tag_key = NEW.tag_key);
  DELETE FROM image_tags WHERE image_rowid = (SELECT rowid FROM source_images WHERE id = NEW.source_image_id) AND tag_id = (SELECT id FROM tag_ids WHERE tag_key = NEW.tag_key) AND chunks <= 0;
  UPDATE category_tag_counts SET chunks = chunks - 1 WHERE category = NEW.category AND tag_key = NEW.tag_key;
  DELETE FROM category_tag_counts WHERE category = NEW.category AND tag_key = NEW.tag_key AND chunks <= 0;
  UPDATE tag_stats SET
    chunks = chunks - 1,
    images = images - (NOT EXISTS (SELECT 1 FROM image_tags it WHERE it.image_rowid = (SELECT rowid FROM source_images WHERE id = NEW.source_image_id)
                                     AND it.tag_id = (SELECT id FROM tag_ids WHERE tag_key = NEW.tag_key))),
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

CREATE TRIGGER trg_tag_index_defer INSTEAD OF INSERT ON tag_index_changes
WHEN EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO tag_index_pending (delta, tag_key, tag_en, source_image_id, category, created_at, chunk_rowid,
                                 image_rowid)
  VALUES (NEW.delta, NEW.tag_key, NEW.tag_en, NEW.source_image_id, NEW.category, NEW.created_at, NEW.chunk_rowid,
          (SELECT rowid FROM source_images WHERE id = NEW.source_image_id));
END;

-- An image removed for good takes its chunks first, while it is still there
-- for their tag rows to find its rowid; the cascade then finds none left.
-- Without foreign key checks there is no cascade, and this stands aside too.
CREATE TRIGGER trg_source_images_chunks_first BEFORE DELETE ON source_images
WHEN (SELECT foreign_keys FROM pragma_foreign_keys)
BEGIN
  DELETE FROM prompt_chunks WHERE source_image_id = OLD.id;
END;
