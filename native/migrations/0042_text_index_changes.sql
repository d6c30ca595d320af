-- The images whose full-text rows a write changed, a row per image and
-- change, each with the rows' version after it: a search that kept a
-- phrase's images at an earlier version looks again at just these images,
-- where it walked the whole index for a common word. Every new version
-- comes with at least one row, so the newest row's version is the current
-- one; an image rowid of -1 stands for a change of no image's rows and NULL
-- for one whose images are not listed (a search then walks the index).
-- Only the last rows are kept: a search that kept its images before them
-- walks the index again. Local to the device, never synced.
CREATE TABLE text_index_changes (
  seq INTEGER PRIMARY KEY,
  image_rowid INTEGER,
  version INTEGER NOT NULL
);

-- Each trigger draws the new version, lists the images and drops the rows
-- older than the last 1024. A writer of many rows that defers the full-text
-- rows lists them in its fold, which writes them.
DROP TRIGGER trg_text_index_version_chunk_insert;
DROP TRIGGER trg_text_index_version_chunk_update;
DROP TRIGGER trg_text_index_version_chunk_delete;
DROP TRIGGER trg_text_index_version_image_insert;
DROP TRIGGER trg_text_index_version_image_delete;

CREATE TRIGGER trg_text_index_changes_chunk_insert AFTER INSERT ON prompt_chunks
WHEN new.is_deleted IS 0 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    UPDATE text_index_version SET version = random();
    INSERT INTO text_index_changes (image_rowid, version)
    SELECT coalesce((SELECT si.rowid FROM source_images si WHERE si.id = new.source_image_id), -1), version
      FROM text_index_version;
    DELETE FROM text_index_changes WHERE seq < (SELECT max(seq) FROM text_index_changes) - 1024;
END;

-- The rows of the image it had and, when it moves, of the one it has.
CREATE TRIGGER trg_text_index_changes_chunk_update AFTER UPDATE OF text_en, is_deleted, source_image_id ON prompt_chunks
WHEN (old.text_en IS NOT new.text_en OR (old.is_deleted IS 0) <> (new.is_deleted IS 0)
      OR old.source_image_id IS NOT new.source_image_id)
 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    UPDATE text_index_version SET version = random();
    INSERT INTO text_index_changes (image_rowid, version)
    SELECT coalesce((SELECT si.rowid FROM source_images si WHERE si.id = old.source_image_id), -1), version
      FROM text_index_version;
    INSERT INTO text_index_changes (image_rowid, version)
    SELECT si.rowid, v.version FROM source_images si, text_index_version v
     WHERE si.id = new.source_image_id AND new.source_image_id IS NOT old.source_image_id;
    DELETE FROM text_index_changes WHERE seq < (SELECT max(seq) FROM text_index_changes) - 1024;
END;

-- A chunk that goes takes the row under its image. While a writer defers
-- the rows it may also take the one it had when first listed, under an
-- image that is not told here: that change lists no image.
CREATE TRIGGER trg_text_index_changes_chunk_delete AFTER DELETE ON prompt_chunks
BEGIN
    UPDATE text_index_version SET version = random();
    INSERT INTO text_index_changes (image_rowid, version)
    SELECT CASE WHEN EXISTS (SELECT 1 FROM tag_index_deferral) THEN NULL
                ELSE coalesce((SELECT si.rowid FROM source_images si WHERE si.id = old.source_image_id), -1) END,
           version
      FROM text_index_version;
    DELETE FROM text_index_changes WHERE seq < (SELECT max(seq) FROM text_index_changes) - 1024;
END;

CREATE TRIGGER trg_text_index_changes_image_insert AFTER INSERT ON source_images
WHEN EXISTS (SELECT 1 FROM prompt_chunks pc WHERE pc.source_image_id = new.id AND pc.is_deleted IS 0)
BEGIN
    UPDATE text_index_version SET version = random();
    INSERT INTO text_index_changes (image_rowid, version) SELECT new.rowid, version FROM text_index_version;
    DELETE FROM text_index_changes WHERE seq < (SELECT max(seq) FROM text_index_changes) - 1024;
END;

CREATE TRIGGER trg_text_index_changes_image_delete AFTER DELETE ON source_images
BEGIN
    UPDATE text_index_version SET version = random();
    INSERT INTO text_index_changes (image_rowid, version) SELECT old.rowid, version FROM text_index_version;
    DELETE FROM text_index_changes WHERE seq < (SELECT max(seq) FROM text_index_changes) - 1024;
END;
