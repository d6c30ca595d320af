-- What this device knows of its thumbnails beyond the image rows: the images
-- whose thumbnail is still to be looked at or made ('check') and those whose
-- original cannot be made into one ('failed'). Asking for the missing
-- thumbnails then reads these few rows instead of every image row and file,
-- and a picture that cannot be decoded is not tried again at every start.
-- Local to the device, like the thumbnail files; never synced.
CREATE TABLE thumbnail_checks (
  source_image_id TEXT PRIMARY KEY,
  state TEXT NOT NULL DEFAULT 'check'
) WITHOUT ROWID;

-- Every new image row is to be looked at: an import's until its thumbnail is
-- recorded, a synced one until its file is found here or made.
CREATE TRIGGER trg_thumbnail_check_new AFTER INSERT ON source_images
WHEN NEW.is_deleted = 0
BEGIN
  INSERT OR IGNORE INTO thumbnail_checks (source_image_id) VALUES (NEW.id);
END;

-- So is one that sync brings back from a tombstone.
CREATE TRIGGER trg_thumbnail_check_revived AFTER UPDATE OF is_deleted ON source_images
WHEN OLD.is_deleted <> 0 AND NEW.is_deleted = 0
BEGIN
  INSERT OR IGNORE INTO thumbnail_checks (source_image_id) VALUES (NEW.id);
END;

-- The look over every image row that runs in the background, a slice at a
-- time, for files that went missing outside the program: the rowid it got
-- to in the current pass and when the last pass ended (NULL: none has yet,
-- so the rows from before this table are looked over once).
CREATE TABLE thumbnail_check_progress (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  last_rowid INTEGER NOT NULL DEFAULT 0,
  pass_ended_at TEXT
);
INSERT INTO thumbnail_check_progress (id) VALUES (1);
