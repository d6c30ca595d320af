-- The Inbox kept as a list: the rowids of the live images that no live link
-- ties to a persona. Counting the Inbox or walking it newest first then reads
-- this narrow table instead of asking the links about every image, which
-- grows with the library. Derived from source_images and the links, kept by
-- the triggers below; local to the device, never synced.
CREATE TABLE inbox_images (image_rowid INTEGER PRIMARY KEY);

INSERT INTO inbox_images (image_rowid)
SELECT si.rowid FROM source_images si
 WHERE si.is_deleted = 0
   AND NOT EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = si.id AND m.is_deleted = 0);

-- The guards are NOT EXISTS rather than INSERT OR IGNORE: a trigger fired by
-- an upsert (how sync merges a row) runs under the outer statement's conflict
-- policy, which would override an OR IGNORE.
CREATE TRIGGER trg_inbox_image_insert AFTER INSERT ON source_images
WHEN NEW.is_deleted = 0
BEGIN
  INSERT INTO inbox_images (image_rowid)
  SELECT NEW.rowid
   WHERE NOT EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = NEW.id AND m.is_deleted = 0)
     AND NOT EXISTS (SELECT 1 FROM inbox_images WHERE image_rowid = NEW.rowid);
END;

CREATE TRIGGER trg_inbox_image_update AFTER UPDATE OF id, is_deleted ON source_images
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0) OR OLD.id IS NOT NEW.id
BEGIN
  DELETE FROM inbox_images WHERE image_rowid = OLD.rowid;
  INSERT INTO inbox_images (image_rowid)
  SELECT NEW.rowid
   WHERE NEW.is_deleted = 0
     AND NOT EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = NEW.id AND m.is_deleted = 0)
     AND NOT EXISTS (SELECT 1 FROM inbox_images WHERE image_rowid = NEW.rowid);
END;

CREATE TRIGGER trg_inbox_image_delete AFTER DELETE ON source_images
BEGIN
  DELETE FROM inbox_images WHERE image_rowid = OLD.rowid;
END;

-- A live link takes its image out of the Inbox; the image comes back when the
-- last of its live links goes (deleted, tombstoned or moved to another image).
CREATE TRIGGER trg_inbox_link_insert AFTER INSERT ON persona_source_image_mappings
WHEN NEW.is_deleted = 0
BEGIN
  DELETE FROM inbox_images WHERE image_rowid IN (SELECT rowid FROM source_images WHERE id = NEW.source_image_id);
END;

CREATE TRIGGER trg_inbox_link_delete AFTER DELETE ON persona_source_image_mappings
WHEN OLD.is_deleted = 0
BEGIN
  INSERT INTO inbox_images (image_rowid)
  SELECT si.rowid FROM source_images si
   WHERE si.id = OLD.source_image_id AND si.is_deleted = 0
     AND NOT EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = si.id AND m.is_deleted = 0)
     AND NOT EXISTS (SELECT 1 FROM inbox_images WHERE image_rowid = si.rowid);
END;

CREATE TRIGGER trg_inbox_link_update AFTER UPDATE OF source_image_id, is_deleted ON persona_source_image_mappings
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0) OR OLD.source_image_id IS NOT NEW.source_image_id
BEGIN
  DELETE FROM inbox_images
   WHERE NEW.is_deleted = 0 AND image_rowid IN (SELECT rowid FROM source_images WHERE id = NEW.source_image_id);
  INSERT INTO inbox_images (image_rowid)
  SELECT si.rowid FROM source_images si
   WHERE OLD.is_deleted = 0 AND si.id = OLD.source_image_id AND si.is_deleted = 0
     AND NOT EXISTS (SELECT 1 FROM persona_source_image_mappings m WHERE m.source_image_id = si.id AND m.is_deleted = 0)
     AND NOT EXISTS (SELECT 1 FROM inbox_images WHERE image_rowid = si.rowid);
END;
