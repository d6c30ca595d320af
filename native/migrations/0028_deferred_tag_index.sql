-- A writer of many rows at once (a sync bundle) keeps the tag aggregates once
-- per transaction instead of once per tag row. While tag_index_deferral holds
-- its one row, every change of the tag index is collected in
-- tag_index_pending: the changes that follow from its chunks by the triggers,
-- the tag rows it writes or removes itself by that writer, a set at a time
-- (the triggers of chunk_tags stand aside). The writer folds them into the
-- aggregates and removes both before it commits, so neither ever holds a row
-- outside that writer's own transaction. Where a fold removes the chunk that held a tag's oldest or
-- newest row, the tag is listed in tag_stats_stale and its extremes are read
-- again from its rows once the writer is done, rather than once per batch.

CREATE TABLE tag_index_deferral (id INTEGER PRIMARY KEY CHECK (id = 1));

CREATE TABLE tag_index_pending (
  delta INTEGER NOT NULL,
  tag_key TEXT NOT NULL,
  tag_en TEXT NOT NULL,
  source_image_id TEXT NOT NULL,
  category TEXT NOT NULL,
  created_at,
  chunk_rowid INTEGER NOT NULL
);

CREATE TABLE tag_stats_stale (tag_key TEXT PRIMARY KEY) WITHOUT ROWID;

CREATE TRIGGER trg_tag_index_defer INSTEAD OF INSERT ON tag_index_changes
WHEN EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO tag_index_pending (delta, tag_key, tag_en, source_image_id, category, created_at, chunk_rowid)
  VALUES (NEW.delta, NEW.tag_key, NEW.tag_en, NEW.source_image_id, NEW.category, NEW.created_at, NEW.chunk_rowid);
END;

-- The per-row upkeep, unchanged, for every other writer.
DROP TRIGGER trg_tag_index_add;
CREATE TRIGGER trg_tag_index_add INSTEAD OF INSERT ON tag_index_changes WHEN NEW.delta > 0 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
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

DROP TRIGGER trg_tag_index_remove;
CREATE TRIGGER trg_tag_index_remove INSTEAD OF INSERT ON tag_index_changes WHEN NEW.delta < 0 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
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

-- Tag rows written while the index is deferred are listed by their writer.
DROP TRIGGER trg_chunk_tags_aggregate_insert;
CREATE TRIGGER trg_chunk_tags_aggregate_insert AFTER INSERT ON chunk_tags
WHEN NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO tag_index_changes
  SELECT 1, NEW.tag_key, NEW.tag_en, pc.source_image_id, pc.category, pc.created_at, pc.rowid
    FROM prompt_chunks pc WHERE pc.id = NEW.chunk_id AND pc.is_deleted = 0;
END;

DROP TRIGGER trg_chunk_tags_aggregate_delete;
CREATE TRIGGER trg_chunk_tags_aggregate_delete AFTER DELETE ON chunk_tags
WHEN NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO tag_index_changes
  SELECT -1, OLD.tag_key, OLD.tag_en, pc.source_image_id, pc.category, pc.created_at, pc.rowid
    FROM prompt_chunks pc WHERE pc.id = OLD.chunk_id AND pc.is_deleted = 0;
END;

DROP TRIGGER trg_chunk_tags_aggregate_update;
CREATE TRIGGER trg_chunk_tags_aggregate_update AFTER UPDATE ON chunk_tags
WHEN NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO tag_index_changes
  SELECT -1, OLD.tag_key, OLD.tag_en, pc.source_image_id, pc.category, pc.created_at, pc.rowid
    FROM prompt_chunks pc WHERE pc.id = OLD.chunk_id AND pc.is_deleted = 0;
  INSERT INTO tag_index_changes
  SELECT 1, NEW.tag_key, NEW.tag_en, pc.source_image_id, pc.category, pc.created_at, pc.rowid
    FROM prompt_chunks pc WHERE pc.id = NEW.chunk_id AND pc.is_deleted = 0;
END;
