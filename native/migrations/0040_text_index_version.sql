-- The version of the full-text rows: a value drawn afresh in the statement
-- that writes or removes one, so that a search may keep the images of a
-- phrase for as long as it reads the same value, also across writes that
-- change no chunk text (a link, a setting, a favourite). It is drawn at
-- random rather than counted up, so that a value once read never comes back
-- with other rows: not after a rollback, and not in another file put in
-- this one's place. Local to the device, never synced.
CREATE TABLE text_index_version (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  version INTEGER NOT NULL
);
INSERT INTO text_index_version (id, version) VALUES (1, random());

-- Beside each trigger that writes the full-text rows at once, under its
-- condition (or more often). While a writer of many rows defers them, the
-- triggers only list the chunks, and its fold draws the value when it
-- writes their rows, before the writer commits.
CREATE TRIGGER trg_text_index_version_chunk_insert AFTER INSERT ON prompt_chunks
WHEN new.is_deleted IS 0 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    UPDATE text_index_version SET version = random();
END;

CREATE TRIGGER trg_text_index_version_chunk_update AFTER UPDATE OF text_en, is_deleted, source_image_id ON prompt_chunks
WHEN (old.text_en IS NOT new.text_en OR (old.is_deleted IS 0) <> (new.is_deleted IS 0)
      OR old.source_image_id IS NOT new.source_image_id)
 AND NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    UPDATE text_index_version SET version = random();
END;

CREATE TRIGGER trg_text_index_version_chunk_delete AFTER DELETE ON prompt_chunks
BEGIN
    UPDATE text_index_version SET version = random();
END;

CREATE TRIGGER trg_text_index_version_image_insert AFTER INSERT ON source_images
WHEN EXISTS (SELECT 1 FROM prompt_chunks pc WHERE pc.source_image_id = new.id AND pc.is_deleted IS 0)
BEGIN
    UPDATE text_index_version SET version = random();
END;

CREATE TRIGGER trg_text_index_version_image_delete AFTER DELETE ON source_images
BEGIN
    UPDATE text_index_version SET version = random();
END;
