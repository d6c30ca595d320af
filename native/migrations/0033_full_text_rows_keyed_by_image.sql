-- The full-text rows are keyed by image: a row's rowid is the rowid of its
-- chunk's image in the high 32 bits and the chunk's own rowid in the low 32
-- (image rowid << 32 | chunk rowid). A text search then reads the images of
-- its matches from the full-text index alone, in image order and already
-- grouped, where it looked up every matching chunk row (tens of thousands
-- for a common phrase) for its image and whether it was live. For the same
-- reason only live chunks (is_deleted = 0) whose image row exists have a
-- row: a search never finds a tombstoned chunk, so it needs no row.
--
-- The rowids of both tables stay below 2^32 in any library this program can
-- hold (they are given out one after another, never chosen), and the
-- program never runs VACUUM, which could renumber the rowids of either
-- table. An image's rows are found by the range of its rowid, so an image
-- that goes takes its chunks' rows with it even when its chunks went first
-- (a cascade deletes the image row before its chunks).
--
-- What changes a chunk's row: its text, whether it is live, and its image.
-- Ordinary writes rewrite the row at once. A writer of many rows (a sync
-- bundle, while tag_index_deferral holds its row) lists each chunk it adds
-- or changes in text_index_pending, with the key of the row the chunk had
-- before its first change in the batch (fts_rowid, NULL when it had none);
-- the writer's fold removes those rows and writes the listed live chunks'
-- rows again, each set in key order, before it commits. Written row by row,
-- keys out of order would make the full-text index write out what it holds
-- each time.
-- (A trigger's own conflict clause gives way to that of the statement that
-- fires it, a merge among them, so a rowid already listed is passed over by
-- the listing itself.)
DROP TRIGGER IF EXISTS trg_prompt_chunks_fts_insert;
DROP TRIGGER IF EXISTS trg_prompt_chunks_fts_update;
DROP TRIGGER IF EXISTS trg_prompt_chunks_fts_update_deferred;
DROP TRIGGER IF EXISTS trg_prompt_chunks_fts_delete;

-- Empty outside a writer's transaction.
DROP TABLE text_index_pending;
CREATE TABLE text_index_pending (chunk_rowid INTEGER PRIMARY KEY, fts_rowid INTEGER);

-- Rebuilt from the chunks, the one source of its text, now keyed by image.
-- Nothing reads the per-row sizes (kept for ranking), so they are not kept.
DROP TABLE prompt_chunks_fts;
CREATE VIRTUAL TABLE prompt_chunks_fts USING fts5(
    chunk_id UNINDEXED,
    text_en,
    columnsize = 0
);

INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en)
SELECT (si.rowid << 32) | pc.rowid, pc.id, pc.text_en
  FROM prompt_chunks pc CROSS JOIN source_images si ON si.id = pc.source_image_id
 WHERE pc.is_deleted IS 0
 ORDER BY 1;

CREATE TRIGGER trg_prompt_chunks_fts_insert AFTER INSERT ON prompt_chunks
WHEN new.is_deleted IS 0 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en)
    SELECT (si.rowid << 32) | new.rowid, new.id, new.text_en FROM source_images si WHERE si.id = new.source_image_id;
END;

CREATE TRIGGER trg_prompt_chunks_fts_insert_deferred AFTER INSERT ON prompt_chunks
WHEN new.is_deleted IS 0 AND EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    INSERT INTO text_index_pending (chunk_rowid, fts_rowid) SELECT new.rowid, NULL
     WHERE NOT EXISTS (SELECT 1 FROM text_index_pending WHERE chunk_rowid = new.rowid);
END;

CREATE TRIGGER trg_prompt_chunks_fts_update AFTER UPDATE OF text_en, is_deleted, source_image_id ON prompt_chunks
WHEN (old.text_en IS NOT new.text_en OR (old.is_deleted IS 0) <> (new.is_deleted IS 0)
      OR old.source_image_id IS NOT new.source_image_id)
 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    DELETE FROM prompt_chunks_fts
     WHERE rowid = ((SELECT si.rowid FROM source_images si WHERE si.id = old.source_image_id) << 32) | old.rowid;
    INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en)
    SELECT (si.rowid << 32) | new.rowid, new.id, new.text_en FROM source_images si
     WHERE si.id = new.source_image_id AND new.is_deleted IS 0;
END;

CREATE TRIGGER trg_prompt_chunks_fts_update_deferred AFTER UPDATE OF text_en, is_deleted, source_image_id ON prompt_chunks
WHEN (old.text_en IS NOT new.text_en OR (old.is_deleted IS 0) <> (new.is_deleted IS 0)
      OR old.source_image_id IS NOT new.source_image_id)
 AND EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    INSERT INTO text_index_pending (chunk_rowid, fts_rowid)
    SELECT old.rowid,
           CASE WHEN old.is_deleted IS 0 THEN
               ((SELECT si.rowid FROM source_images si WHERE si.id = old.source_image_id) << 32) | old.rowid
           END
     WHERE NOT EXISTS (SELECT 1 FROM text_index_pending WHERE chunk_rowid = old.rowid);
    INSERT INTO text_index_pending (chunk_rowid, fts_rowid) SELECT new.rowid, NULL
     WHERE NOT EXISTS (SELECT 1 FROM text_index_pending WHERE chunk_rowid = new.rowid);
END;

-- A chunk that goes takes its row: the one under its image, or the one it
-- had when a writer first listed it in this batch (its listing goes too, so
-- that a later chunk given the same rowid starts afresh).
CREATE TRIGGER trg_prompt_chunks_fts_delete AFTER DELETE ON prompt_chunks
BEGIN
    DELETE FROM prompt_chunks_fts
     WHERE rowid = ((SELECT si.rowid FROM source_images si WHERE si.id = old.source_image_id) << 32) | old.rowid;
    DELETE FROM prompt_chunks_fts
     WHERE rowid = (SELECT fts_rowid FROM text_index_pending WHERE chunk_rowid = old.rowid);
    DELETE FROM text_index_pending WHERE chunk_rowid = old.rowid;
END;

-- An image that goes takes the rows under its rowid.
CREATE TRIGGER trg_source_images_fts_delete AFTER DELETE ON source_images
BEGIN
    DELETE FROM prompt_chunks_fts WHERE rowid BETWEEN old.rowid << 32 AND (old.rowid << 32) | 4294967295;
END;

-- An image written after chunks that name it (a writer without foreign key
-- checks) gives them their rows; chunks a writer has listed get theirs from
-- its fold.
CREATE TRIGGER trg_source_images_fts_insert AFTER INSERT ON source_images
BEGIN
    INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en)
    SELECT (new.rowid << 32) | pc.rowid, pc.id, pc.text_en FROM prompt_chunks pc
     WHERE pc.source_image_id = new.id AND pc.is_deleted IS 0
       AND NOT EXISTS (SELECT 1 FROM text_index_pending p WHERE p.chunk_rowid = pc.rowid)
     ORDER BY pc.rowid;
END;
