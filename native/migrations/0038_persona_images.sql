-- Each persona's live links by their image's rowid, kept in order by the
-- triggers below. A persona's images then come as a sorted run of integers
-- that the search walks beside a tag's or a type's images, where reading the
-- links found each image by its text id and sorted them at every search.
-- Derived from the links and the image rows; local to the device, never
-- synced. Images that are not live stay listed, as their links do; the
-- search passes over them.
CREATE TABLE persona_images (
  persona_id TEXT NOT NULL,
  image_rowid INTEGER NOT NULL,
  PRIMARY KEY (persona_id, image_rowid)
) WITHOUT ROWID;
CREATE INDEX idx_persona_images_image ON persona_images(image_rowid);

INSERT INTO persona_images (persona_id, image_rowid)
SELECT DISTINCT m.persona_id, si.rowid
  FROM persona_source_image_mappings m JOIN source_images si ON si.id = m.source_image_id
 WHERE m.is_deleted = 0
 ORDER BY 1, 2;

-- The guards are NOT EXISTS rather than INSERT OR IGNORE: a trigger fired by
-- an upsert (how sync merges a row) runs under the outer statement's conflict
-- policy, which would override an OR IGNORE.
CREATE TRIGGER trg_persona_images_link_insert AFTER INSERT ON persona_source_image_mappings
WHEN NEW.is_deleted = 0
BEGIN
  INSERT INTO persona_images (persona_id, image_rowid)
  SELECT NEW.persona_id, si.rowid FROM source_images si
   WHERE si.id = NEW.source_image_id
     AND NOT EXISTS (SELECT 1 FROM persona_images p WHERE p.persona_id = NEW.persona_id AND p.image_rowid = si.rowid);
END;

CREATE TRIGGER trg_persona_images_link_delete AFTER DELETE ON persona_source_image_mappings
WHEN OLD.is_deleted = 0
BEGIN
  DELETE FROM persona_images
   WHERE persona_id = OLD.persona_id AND image_rowid IN (SELECT rowid FROM source_images WHERE id = OLD.source_image_id);
END;

CREATE TRIGGER trg_persona_images_link_update
AFTER UPDATE OF persona_id, source_image_id, is_deleted ON persona_source_image_mappings
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0)
  OR (NEW.is_deleted = 0 AND (OLD.persona_id IS NOT NEW.persona_id OR OLD.source_image_id IS NOT NEW.source_image_id))
BEGIN
  DELETE FROM persona_images
   WHERE OLD.is_deleted = 0 AND persona_id = OLD.persona_id
     AND image_rowid IN (SELECT rowid FROM source_images WHERE id = OLD.source_image_id);
  INSERT INTO persona_images (persona_id, image_rowid)
  SELECT NEW.persona_id, si.rowid FROM source_images si
   WHERE NEW.is_deleted = 0 AND si.id = NEW.source_image_id
     AND NOT EXISTS (SELECT 1 FROM persona_images p WHERE p.persona_id = NEW.persona_id AND p.image_rowid = si.rowid);
END;

-- An image row that comes after its links (as sync may bring them) takes
-- them up; one that goes takes its rowid out, whatever became of its links.
CREATE TRIGGER trg_persona_images_image_insert AFTER INSERT ON source_images
BEGIN
  INSERT INTO persona_images (persona_id, image_rowid)
  SELECT DISTINCT m.persona_id, NEW.rowid FROM persona_source_image_mappings m
   WHERE m.source_image_id = NEW.id AND m.is_deleted = 0
     AND NOT EXISTS (SELECT 1 FROM persona_images p WHERE p.persona_id = m.persona_id AND p.image_rowid = NEW.rowid);
END;

CREATE TRIGGER trg_persona_images_image_update AFTER UPDATE OF id ON source_images
WHEN OLD.id IS NOT NEW.id
BEGIN
  DELETE FROM persona_images WHERE image_rowid = OLD.rowid;
  INSERT INTO persona_images (persona_id, image_rowid)
  SELECT DISTINCT m.persona_id, NEW.rowid FROM persona_source_image_mappings m
   WHERE m.source_image_id = NEW.id AND m.is_deleted = 0
     AND NOT EXISTS (SELECT 1 FROM persona_images p WHERE p.persona_id = m.persona_id AND p.image_rowid = NEW.rowid);
END;

CREATE TRIGGER trg_persona_images_image_delete AFTER DELETE ON source_images
BEGIN
  DELETE FROM persona_images WHERE image_rowid = OLD.rowid;
END;
