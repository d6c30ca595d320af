-- The images' names cut into trigrams, so that a text search finds the
-- names that hold its text from an index instead of matching every name in
-- the library against the text, which grows with the library. A name that
-- holds the text holds each of its three-character pieces in a row, folded
-- to one case (all letters, not just ASCII's), so the index finds at least
-- every name that matches; the search then checks each one it finds with the
-- same LIKE as before, which decides. Texts under three characters give no
-- trigram and keep matching every name.
--
-- External content: the names are read from source_images (by rowid) when
-- the index is rebuilt or checked, and stored only once. Every image is
-- indexed, live or not, as the search matches names of both. Derived from the
-- image rows, local to the device, never synced.
--
-- A row leaves the index only by the 'delete' command with the name it was
-- indexed with, which the triggers below pass from OLD: an index told a
-- different name would be left wrong. A sync upsert that meets its row fires
-- the update trigger, which takes the old name out before it puts the new one
-- in, so no rowid is indexed twice; an unchanged name is left alone.
CREATE VIRTUAL TABLE image_names_fts USING fts5(
    original_name,
    content = 'source_images',
    tokenize = 'trigram case_sensitive 0',
    columnsize = 0
);

INSERT INTO image_names_fts (image_names_fts) VALUES ('rebuild');

CREATE TRIGGER trg_image_names_insert AFTER INSERT ON source_images
WHEN NEW.original_name IS NOT NULL
BEGIN
  INSERT INTO image_names_fts (rowid, original_name) VALUES (NEW.rowid, NEW.original_name);
END;

CREATE TRIGGER trg_image_names_delete AFTER DELETE ON source_images
WHEN OLD.original_name IS NOT NULL
BEGIN
  INSERT INTO image_names_fts (image_names_fts, rowid, original_name) VALUES ('delete', OLD.rowid, OLD.original_name);
END;

CREATE TRIGGER trg_image_names_update AFTER UPDATE OF original_name ON source_images
WHEN OLD.original_name IS NOT NEW.original_name
BEGIN
  INSERT INTO image_names_fts (image_names_fts, rowid, original_name)
  SELECT 'delete', OLD.rowid, OLD.original_name WHERE OLD.original_name IS NOT NULL;
  INSERT INTO image_names_fts (rowid, original_name)
  SELECT NEW.rowid, NEW.original_name WHERE NEW.original_name IS NOT NULL;
END;
