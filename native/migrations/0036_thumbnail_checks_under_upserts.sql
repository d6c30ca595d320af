-- The thumbnail-check triggers again, without INSERT OR IGNORE: a trigger
-- fired by an upsert (INSERT ... ON CONFLICT DO UPDATE, which is how sync
-- merges an image row) runs under the outer statement's conflict policy, so
-- OR IGNORE gave way and an image brought back from a tombstone whose check
-- was still listed failed its merge with a UNIQUE error. The check is kept
-- only when none is listed yet, which no conflict policy can override.
DROP TRIGGER trg_thumbnail_check_new;
DROP TRIGGER trg_thumbnail_check_revived;

CREATE TRIGGER trg_thumbnail_check_new AFTER INSERT ON source_images
WHEN NEW.is_deleted = 0
BEGIN
  INSERT INTO thumbnail_checks (source_image_id)
  SELECT NEW.id WHERE NOT EXISTS (SELECT 1 FROM thumbnail_checks WHERE source_image_id = NEW.id);
END;

CREATE TRIGGER trg_thumbnail_check_revived AFTER UPDATE OF is_deleted ON source_images
WHEN OLD.is_deleted <> 0 AND NEW.is_deleted = 0
BEGIN
  INSERT INTO thumbnail_checks (source_image_id)
  SELECT NEW.id WHERE NOT EXISTS (SELECT 1 FROM thumbnail_checks WHERE source_image_id = NEW.id);
END;
